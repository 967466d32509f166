/*
 * Takes back a local edit that links a session to a driver or kart profile. The edit leaves the
 * journal and its value goes to history as refused. The session then falls back to the cloud's
 * value, else to the one before the edit, else it stays as it is. On request a conflict row
 * records both sides. The work runs in one savepoint, with a nested one around showing the value,
 * so a value that cannot be shown does not undo the refusal.
 */
#include "library/exchange/refuse.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/logging.hpp"
#include "library/edits/group_values.hpp"
#include "library/journal/history.hpp"
#include "library/journal/session_groups.hpp"
#include "library/sessions/local_values.hpp"
#include "library/exchange/push.hpp"
#include "library/journal/server_images.hpp"
#include "base/time_text.hpp"
#include "library/people/people.hpp"
#include "library/store/settings.hpp"

namespace velmora::library::exchange {
namespace {

using nlohmann::json;

auto logger() { return logging::get("velmora::library::journal"); }

// What the group returns to, and how that value is described as a side of the conflict. `show` is
// false when the value is merely what the session already holds.
struct Fallback {
    json value;
    journal::Side side;
    bool show = true;
};

db::Result<bool> refuse_body(db::Connection& conn, std::string_view edit_id, std::string_view sentence,
                             bool record_conflict) {
    // The inner join means an edit whose session is gone is not found, and the answer is then
    // false with nothing written.
    static const std::string kRow = fmt::format(
        "SELECT {} FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1",
        kJournalEditColumns);
    auto found = journal_edit_where(conn, kRow, edit_id);
    if (!found) return std::unexpected(found.error());
    if (!*found || !link_column((*found)->group_name) || !(*found)->session_id) return false;
    const JournalEdit& row = **found;
    const std::string& session_id = *row.session_id;
    const std::string& group = row.group_name;

    // Goes before the has_pending check further down, which asks about other edits still waiting
    // for this group. The values needed later were already read into `found`.
    if (auto done = conn.execute("DELETE FROM sync_journal WHERE edit_id = ?1", edit_id); !done)
        return std::unexpected(done.error());

    // The edit's own account comes first, then the one that holds its cloud id, then the one in
    // force. It may still be empty afterwards, and then the cloud's image is not looked up.
    std::optional<Scope> scope = row.scope;
    if (!scope && row.cloud_id) {
        auto holding = journal::scope_holding(conn, *row.cloud_id);
        if (!holding) return std::unexpected(holding.error());
        scope = std::move(*holding);
    }
    if (!scope) {
        auto in_force = people::scope_in_force(conn);
        if (!in_force) return std::unexpected(in_force.error());
        scope = std::move(*in_force);
    }

    if (auto done = insert_history(conn, scope, session_id, group, row.value, std::nullopt,
                                   journal::HistoryReason::Refused, edit_id, sentence);
        !done)
        return std::unexpected(done.error());
    // Conflicts that this edit was meant to settle are closed with it; those already resolved keep
    // their time.
    if (auto done = conn.execute("UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE "
                                 "restore_edit_id = ?1 AND resolved_at IS NULL",
                                 edit_id);
        !done)
        return std::unexpected(done.error());
    logger()->warn("this computer refused an edit whose row the cloud does not hold edit={} sentence={}", edit_id,
                   sentence);

    // The value the group falls back to: the cloud's, else the one before the edit.
    Fallback fallback{json(nullptr), journal::Side{std::string(journal::kSourceThisMac), std::nullopt, json(nullptr)},
                      true};
    bool have = false;
    if (scope && row.cloud_id) {
        auto image = server_image(conn, *scope, "session", *row.cloud_id, group);
        if (!image) return std::unexpected(image.error());
        if (*image) {
            auto device = setting_value(conn, "device_id");
            if (!device) return std::unexpected(device.error());
            const std::string device_id = device->value_or("");
            fallback.value = (*image)->value;
            fallback.side = journal::side_of_stamp((*image)->value, (*image)->stamp, device_id);
            // The side carries the edit time from the image's stamp, which is also the time passed
            // on when the value is shown.
            fallback.side.time = journal::stamp_edit_time((*image)->stamp);
            have = true;
        }
    }
    if (!have) {
        // Filtering by reason keeps out the refused row written above under the same edit id.
        auto before = conn.query_value<std::string>(
            "SELECT value FROM sync_history WHERE edit_id = ?1 AND reason = 'local_edit' ORDER BY id LIMIT 1", edit_id);
        if (!before) return std::unexpected(before.error());
        if (*before) {
            fallback.value = journal::value_of_text(**before);
            fallback.side = journal::Side{std::string(journal::kSourceThisMac), std::nullopt, fallback.value};
            have = true;
        }
    }
    if (!have) {
        fallback.value = sessions::local_value_or_none(conn, session_id, group).value_or(json(nullptr));
        fallback.side = journal::Side{std::string(journal::kSourceThisMac), std::nullopt, fallback.value};
        // Nothing better is known, so the current value stands and the link is not touched.
        fallback.show = false;
    }

    auto waiting = journal::has_pending(conn, session_id, group);
    if (!waiting) return std::unexpected(waiting.error());
    // A later edit of the same group that still waits keeps its value on show; the refusal does
    // not overwrite it.
    if (fallback.show && !*waiting) {
        // A failed apply is undone alone and logged, and the refusal goes on.
        auto sp = conn.savepoint("journal_refuse_show");
        if (!sp) return std::unexpected(sp.error());
        std::optional<std::string_view> time;
        if (fallback.side.time) time = *fallback.side.time;
        auto applied = edits::apply_local_value(conn, session_id, group, fallback.value, true, time, scope);
        if (!applied) {
            (void)sp->rollback();
            logger()->warn("a server value could not be shown error={} session={} group={}", applied.error().text(),
                           session_id, group);
        } else if (auto released = sp->release(); !released) {
            return std::unexpected(released.error());
        }
        // Read back even after a failed apply. If the refused link is "d2" and the fallback "d1"
        // has no local row, the values differ and the column is emptied instead of keeping "d2".
        auto now = sessions::local_group_value(conn, session_id, group);
        if (!now) return std::unexpected(now.error());
        auto same = sessions::same_local_value(conn, scope, group, now->value_or(json(nullptr)), fallback.value);
        if (!same) return std::unexpected(same.error());
        if (!*same) {
            // The person of the fallback is not in the library: no link rather than the refused one.
            const auto column = link_column(group);
            // The column is known to be set, because groups without one were turned away at the
            // start.
            if (auto done = conn.execute(fmt::format("UPDATE sessions SET {} = NULL WHERE id = ?1", column->second),
                                         session_id);
                !done)
                return std::unexpected(done.error());
        }
    }

    if (record_conflict) {
        // The time the cloud was told is used when the edit was sent before, else the time
        // evidence it was made with.
        const journal::Side replaced{
            std::string(journal::kSourceThisMac),
            time_text::ms_to_rfc3339(cloud_time_ms(row.sent_evidence ? *row.sent_evidence : row.evidence)), row.value};
        if (auto done = insert_conflict(conn, scope, session_id, group, journal::ConflictKind::Replaced, fallback.side,
                                        replaced, std::nullopt);
            !done)
            return std::unexpected(done.error());
    }
    return true;
}

}  // namespace

// Gives the table a link points into, then the column of sessions that holds it. It also serves as
// the test for which groups can be refused here.
std::optional<std::pair<std::string_view, std::string_view>> link_column(std::string_view group) {
    if (group == "driver") return std::pair<std::string_view, std::string_view>{"drivers", "driver_id"};
    if (group == "kart_profile") return std::pair<std::string_view, std::string_view>{"kart_profiles", "kart_profile_id"};
    return std::nullopt;
}

db::Result<bool> refuse_missing_link(db::Connection& conn, std::string_view edit_id, std::string_view sentence) {
    return refuse_edit(conn, edit_id, sentence, true);
}

// An error leaves the journal, history, conflicts and session as they were. An answer of false is
// no error: the edit did not qualify and nothing was changed.
db::Result<bool> refuse_edit(db::Connection& conn, std::string_view edit_id, std::string_view sentence,
                             bool record_conflict) {
    auto sp = conn.savepoint("journal_refuse_link");
    if (!sp) return std::unexpected(sp.error());
    auto refused = refuse_body(conn, edit_id, sentence, record_conflict);
    if (!refused) {
        (void)sp->rollback();
        return refused;
    }
    if (auto released = sp->release(); !released) return std::unexpected(released.error());
    return refused;
}

}  // namespace velmora::library::exchange
