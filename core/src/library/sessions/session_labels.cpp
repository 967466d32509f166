/*
 * Gathers label suggestions from the live sessions in two steps. With a session id, proposal looks
 * at the other sessions of the same date and track and counts on from the highest numbered label;
 * then the labels of the whole library are stepped through, latest session date first. Known
 * labels are compared trimmed and in lower case but keep their written case in the answer, and the
 * session's own label is left out of them.
 */
#include "library/sessions/session_labels.hpp"

#include <unordered_set>

#include "session/session_label.hpp"
#include "base/text.hpp"

namespace velmora::library::session_labels {
namespace {

struct Place {
    std::optional<std::string> track_id;
    std::string track_name;
};

// A session with a track id is at the same track only as a session with the same id; two
// sessions without one are when their trimmed, lower-case track names agree and are not empty.
bool same_track(const Place& edited, const Place& other) {
    if (edited.track_id || other.track_id) return edited.track_id && other.track_id && *edited.track_id == *other.track_id;
    const std::string a = text::to_lower(text::trim(edited.track_name));
    return !a.empty() && a == text::to_lower(text::trim(other.track_name));
}

db::Result<std::optional<std::string>> proposal(db::Connection& conn, std::string_view session_id,
                                                const std::string& session_date, const Place& edited) {
    auto others = conn.query_rows<std::optional<std::string>, std::string, std::string>(
        "SELECT track_id, track_name, label FROM sessions WHERE deleted_at IS NULL AND id <> ?1 AND session_date = ?2"
        " AND label IS NOT NULL",
        session_id, session_date);
    if (!others) return std::unexpected(others.error());
    std::optional<session_label::NumberedLabel> top;
    std::string top_base_lower;
    for (auto& [track_id, track_name, label] : *others) {
        if (!same_track(edited, Place{std::move(track_id), std::move(track_name)})) continue;
        auto numbered = session_label::split_numbered(label);
        if (!numbered) continue;
        std::string base_lower = text::to_lower(numbered->base);
        // The highest number wins, and a tie goes to the base that sorts first in lower case,
        // since the query sets no row order: "Race 2", "Practice 3" and "Heat 3" give "Heat 4".
        if (!top || numbered->number > top->number || (numbered->number == top->number && base_lower < top_base_lower)) {
            top = std::move(*numbered);
            top_base_lower = std::move(base_lower);
        }
    }
    if (!top) return std::optional<std::string>{};
    // Widened to 64 bits before the addition, so the top of a narrower type does not wrap to 0.
    // When normalize_label gives nothing, there is no proposal and no error.
    const auto next = session_label::normalize_label(top->base + " " + std::to_string(std::uint64_t{top->number} + 1));
    if (!next) return std::optional<std::string>{};
    return *next;
}

}  // namespace

db::Result<std::optional<SessionLabelsReply>> label_suggestions(db::Connection& conn,
                                                                std::optional<std::string_view> session_id) {
    SessionLabelsReply reply;
    std::string excluded;
    if (session_id) {
        auto row = conn.query_row<std::string, std::optional<std::string>, std::string, std::optional<std::string>>(
            "SELECT session_date, track_id, track_name, label FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
            *session_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<SessionLabelsReply>{};
        auto& [date, track_id, track_name, own_label] = **row;
        auto proposed = proposal(conn, *session_id, date, Place{track_id, track_name});
        if (!proposed) return std::unexpected(proposed.error());
        reply.proposed = std::move(*proposed);
        // A blank label leaves this empty, which excludes nothing below.
        if (own_label) excluded = text::to_lower(text::trim(*own_label));
    }

    auto st = conn.prepare(
        "SELECT label FROM sessions WHERE deleted_at IS NULL AND label IS NOT NULL"
        " ORDER BY session_date DESC, created_at DESC, id ASC");
    if (!st) return std::unexpected(st.error());
    std::unordered_set<std::string> taken;
    // The cap counts labels kept, not rows read, so blanks and repeats use up none of the 50
    // places; a LIMIT in the query would count them.
    while (reply.labels.size() < kMaxKnownLabels) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) break;
        auto label = st->get<std::string>(0);
        if (!label) return std::unexpected(label.error());
        const std::string_view trimmed = text::trim(*label);
        if (trimmed.empty()) continue;
        std::string lower = text::to_lower(trimmed);
        // The insert fails for a text already seen, so the spelling met first stays: "Race 1" and
        // then "race 1" answer only "Race 1".
        if ((!excluded.empty() && lower == excluded) || !taken.insert(std::move(lower)).second) continue;
        reply.labels.emplace_back(trimmed);
    }
    return std::optional<SessionLabelsReply>(std::move(reply));
}

nlohmann::ordered_json reply_json(const SessionLabelsReply& reply) {
    nlohmann::ordered_json out;
    // Written as null when there is no proposal, so the key is there either way.
    out["proposed"] = reply.proposed ? nlohmann::ordered_json(*reply.proposed) : nlohmann::ordered_json(nullptr);
    out["labels"] = reply.labels;
    return out;
}

}  // namespace velmora::library::session_labels
