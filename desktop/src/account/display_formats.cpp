/*
 * Stores the chosen date, time and pressure formats as settings and records each local change as a
 * pending write for the account. A choice is checked against the fixed value lists and compared
 * with the stored and pending values; then the settings, the pending record and the sequence
 * counter are written in one transaction. The process-wide copy is replaced only after the commit.
 * Reading is lenient: an unknown stored value counts as none, and a pending record that does not
 * read is removed.
 */
#include "account/display_formats.hpp"

#include <algorithm>

#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "log/desktop_log.hpp"
#include "platform/interfaces.hpp"

namespace velmora::account {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::formats";
using Json = nlohmann::json;

// The outer order must follow the numbers of Field, because is_known uses the field as the index.
const std::array<std::vector<std::string_view>, 3>& known() {
    static const std::array<std::vector<std::string_view>, 3> values = {
        std::vector<std::string_view>{"dmy_slash", "dmy_dot", "ymd", "mdy"},
        std::vector<std::string_view>{"h24", "h12"},
        std::vector<std::string_view>{"bar", "psi"}};
    return values;
}

void append_optional_text(std::string& out, const std::optional<std::string>& v) {
    if (v) json_text::append_string(out, *v);
    else out += "null";
}

// A present key must hold the given kind; absent and null read as none.
template <typename T>
bool read_optional(const Json& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    // The JSON parser keeps non-negative whole numbers as unsigned, so for a uint64 both -1 and
    // 1.5 are refused.
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
        out = it->get<std::string>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (!it->is_number_unsigned()) return false;
        out = it->get<std::uint64_t>();
    } else {
        if (!it->is_number_integer()) return false;
        // is_number_integer also accepts unsigned values. One above INT64_MAX, such as
        // 9223372036854775808, would turn negative in the conversion, so it is refused first.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = it->get<std::int64_t>();
    }
    return true;
}

// Returns none for any defect, and pending() then drops the whole record. value and chosen_at are
// required; the other keys may be missing or null but must not have the wrong type.
std::optional<PendingField> read_field(const Json& v, Field field) {
    if (!v.is_object()) return std::nullopt;
    const auto value = v.find("value");
    const auto chosen = v.find("chosen_at");
    if (value == v.end() || !value->is_string() || chosen == v.end() || !chosen->is_string()) return std::nullopt;
    PendingField out;
    out.value = value->get<std::string>();
    out.chosen_at = chosen->get<std::string>();
    if (!read_optional(v, "base_url", out.base_url) || !read_optional(v, "user_id", out.user_id) ||
        !read_optional(v, "monotonic_ms", out.monotonic_ms) || !read_optional(v, "boot_id", out.boot_id) ||
        !read_optional(v, "sent_chosen_at", out.sent_chosen_at) || !read_optional(v, "choice_seq", out.choice_seq))
        return std::nullopt;
    // Having the right type is not enough: the value must still be in the list of its field and
    // the times must parse as RFC 3339.
    if (!is_known(field, out.value) || !rfc3339::parse(out.chosen_at)) return std::nullopt;
    if (out.sent_chosen_at && !rfc3339::parse(*out.sent_chosen_at)) return std::nullopt;
    return out;
}

}  // namespace

// The name serves both as the settings key and as the member name in the pending JSON, so changing
// it would orphan values already stored.
std::string_view key(Field field) {
    switch (field) {
        case Field::date_format: return "date_format";
        case Field::time_format: return "time_format";
        case Field::pressure_unit: break;
    }
    return "pressure_unit";
}

bool is_known(Field field, std::string_view value) {
    const auto& list = known()[static_cast<std::size_t>(field)];
    return std::find(list.begin(), list.end(), value) != list.end();
}

// ordered_json keeps the order of insertion, so the members come out in the order of kFields.
nlohmann::ordered_json StoredFormats::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const Field f : kFields)
        out[std::string(key(f))] = (*this)[f] ? nlohmann::ordered_json(*(*this)[f]) : nlohmann::ordered_json(nullptr);
    return out;
}

bool PendingFormats::empty() const {
    return std::none_of(fields.begin(), fields.end(), [](const auto& f) { return f.has_value(); });
}

// Written by hand so that the key order stays fixed. An empty base_url, user_id, monotonic_ms or
// boot_id is written as null; read_optional takes null and a missing key alike, so the text reads
// back to the same record.
std::string pending_json(const PendingFormats& pending) {
    if (pending.empty()) return {};
    std::string out = "{";
    bool first = true;
    for (const Field f : kFields) {
        const auto& p = pending[f];
        if (!p) continue;
        if (!first) out += ',';
        first = false;
        json_text::append_string(out, key(f));
        out += ":{\"value\":";
        json_text::append_string(out, p->value);
        out += ",\"base_url\":";
        append_optional_text(out, p->base_url);
        out += ",\"user_id\":";
        append_optional_text(out, p->user_id);
        out += ",\"chosen_at\":";
        json_text::append_string(out, p->chosen_at);
        out += ",\"monotonic_ms\":";
        out += p->monotonic_ms ? std::to_string(*p->monotonic_ms) : "null";
        out += ",\"boot_id\":";
        append_optional_text(out, p->boot_id);
        if (p->sent_chosen_at) {
            out += ",\"sent_chosen_at\":";
            json_text::append_string(out, *p->sent_chosen_at);
        }
        if (p->choice_seq) out += ",\"choice_seq\":" + std::to_string(*p->choice_seq);
        out += '}';
    }
    out += '}';
    return out;
}

Result<std::optional<std::string>> stored_value(db::Connection& conn, Field field) {
    auto v = auth::get_setting(conn, key(field));
    if (!v) return std::unexpected(v.error());
    // A value outside the list reads as none but stays in the settings; nothing is deleted here.
    if (*v && is_known(field, **v)) return *v;
    return std::optional<std::string>();
}

Result<StoredFormats> stored_formats(db::Connection& conn) {
    StoredFormats out;
    for (const Field f : kFields) {
        auto v = stored_value(conn, f);
        if (!v) return std::unexpected(v.error());
        out.values[static_cast<std::size_t>(f)] = *v;
    }
    return out;
}

Result<void> clear_setting(db::Connection& conn, std::string_view k) {
    auto done = conn.execute("DELETE FROM settings WHERE key = ?1", k);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

// All or nothing: one unreadable field discards the readable ones too, and the stored row is
// deleted, so this read can write. choose_fields calls it before opening its own transaction.
Result<PendingFormats> pending(db::Connection& conn) {
    auto text = auth::get_setting(conn, kPendingKey);
    if (!text) return std::unexpected(text.error());
    PendingFormats out;
    if (!*text) return out;
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so counts as unreadable.
    const Json value = Json::parse(**text, nullptr, false);
    bool readable = value.is_object();
    for (const Field f : kFields) {
        if (!readable) break;
        const auto it = value.find(std::string(key(f)));
        if (it == value.end() || it->is_null()) continue;
        auto field = read_field(*it, f);
        if (!field) readable = false;
        else out[f] = std::move(*field);
    }
    if (readable) return out;
    desktop_log::warn(kTarget, "the pending date and time format write does not read; it is removed");
    if (auto cleared = clear_setting(conn, kPendingKey); !cleared) return std::unexpected(cleared.error());
    return PendingFormats{};
}

// An empty record removes the row instead of storing an empty text, which pending() would report
// as unreadable.
Result<void> write_pending(db::Connection& conn, const PendingFormats& p) {
    if (p.empty()) return clear_setting(conn, kPendingKey);
    return auth::put_setting(conn, kPendingKey, pending_json(p));
}

// Removes outer white space first and then every trailing slash, so " a/b// " becomes "a/b".
std::string trimmed_base_url(std::string_view base_url) {
    std::string_view t = text::trim(base_url);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    return std::string(t);
}

// A field chosen without an account has neither base_url nor user_id and matches no account. The
// addresses are compared after trimming both; the user id must match exactly.
bool is_for_account(const PendingField& field, std::string_view base_url, std::string_view user_id) {
    return field.base_url && trimmed_base_url(*field.base_url) == trimmed_base_url(base_url) && field.user_id &&
           *field.user_id == user_id;
}

// Takes the highest of the stored counter and the sequences in the record, plus one: a stored "7"
// and a pending 9 give 10. Stored text that is not a number counts as 0, so the record alone can
// still carry the sequence forward.
Result<std::uint64_t> next_choice_seq(db::Connection& conn, const PendingFormats& p) {
    auto text = auth::get_setting(conn, kChoiceSeqKey);
    if (!text) return std::unexpected(text.error());
    std::uint64_t highest = 0;
    if (*text) {
        std::string_view t = text::trim(**text);
        if (t.starts_with('+')) t.remove_prefix(1);
        std::uint64_t v = 0;
        bool ok = !t.empty();
        for (const char c : t) {
            // Tests before multiplying whether v * 10 plus the digit still fits. After
            // 1844674407370955161 a 5 is accepted, giving UINT64_MAX, while a 6 is refused.
            if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (ok) highest = v;
    }
    for (const auto& f : p.fields)
        if (f && f->choice_seq) highest = std::max(highest, *f->choice_seq);
    // The sequence stays at the maximum instead of wrapping to 0, which would make a new choice
    // look like the oldest.
    return highest == UINT64_MAX ? highest : highest + 1;
}

Result<std::string> chosen_at_text(std::int64_t unix_ms) {
    const UtcTime t = UtcTime::from_unix_ms(unix_ms);
    if (!t.in_range()) return std::unexpected(std::string("timestamp was not in range"));
    auto text = rfc3339::format(t, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit);
    if (!text) return std::unexpected(std::string("the time cannot be written before the year 0"));
    return *text;
}

Result<bool> choose_fields(db::Connection& conn, const Choice& choice, const std::optional<Account>& account,
                           const clock_reading::Reading& reading) {
    // Ordered by Field, since the loops below index it with the field's number.
    const std::array<const std::optional<std::string>*, 3> chosen = {&choice.date_format, &choice.time_format,
                                                                     &choice.pressure_unit};
    bool any = false;
    // Every value is checked before anything is stored, so one unsupported value rejects the whole
    // choice.
    for (const Field f : kFields) {
        const auto& c = *chosen[static_cast<std::size_t>(f)];
        if (!c) continue;
        any = true;
        if (!is_known(f, *c)) return std::unexpected("unsupported " + std::string(key(f)) + ": " + *c);
    }
    if (!any) return std::unexpected(std::string("no date format, no time format and no pressure unit to choose"));
    auto chosen_at = chosen_at_text(reading.wall_ms);
    if (!chosen_at) return std::unexpected(chosen_at.error());
    auto record = pending(conn);
    if (!record) return std::unexpected(record.error());
    std::array<bool, 3> changed{};
    for (const Field f : kFields) {
        const auto& c = *chosen[static_cast<std::size_t>(f)];
        if (!c) continue;
        // A pending entry may hold another value than the settings do. Choosing the stored value
        // again then still needs a new entry, or the older pending value would remain.
        const bool differs = (*record)[f] && (*record)[f]->value != *c;
        auto stored = stored_value(conn, f);
        if (!stored) return std::unexpected(stored.error());
        if (*stored == *c && !differs) continue;
        // Starts from an empty entry, so sent_chosen_at and choice_seq of the replaced one do not
        // carry over. Without an account the entry is kept with no owner.
        PendingField p;
        p.value = *c;
        if (account) {
            p.base_url = trimmed_base_url(account->base_url);
            p.user_id = account->user_id;
        }
        p.chosen_at = *chosen_at;
        p.monotonic_ms = reading.monotonic_ms;
        p.boot_id = reading.boot_id;
        (*record)[f] = std::move(p);
        changed[static_cast<std::size_t>(f)] = true;
    }
    if (std::none_of(changed.begin(), changed.end(), [](bool b) { return b; })) return false;

    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    // The fields changed in one call share one number. Entries left unchanged keep theirs and
    // still count towards the highest.
    auto seq = next_choice_seq(conn, *record);
    if (!seq) return std::unexpected(seq.error());
    for (const Field f : kFields)
        if (changed[static_cast<std::size_t>(f)]) (*record)[f]->choice_seq = *seq;
    // The counter is stored apart from the record, so numbers keep rising after the pending
    // entries are gone.
    if (auto r = auth::put_setting(conn, kChoiceSeqKey, std::to_string(*seq)); !r) return std::unexpected(r.error());
    for (const Field f : kFields) {
        if (!changed[static_cast<std::size_t>(f)]) continue;
        if (auto r = auth::put_setting(conn, key(f), (*record)[f]->value); !r) return std::unexpected(r.error());
    }
    if (auto r = write_pending(conn, *record); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
    // Read back after the commit, so the copy never shows values that were not committed.
    auto now = stored_formats(conn);
    if (!now) return std::unexpected(now.error());
    FormatsCopy::process().remember(*now);
    return true;
}

// Created on the first call and shared by the whole process; all values are none until remember()
// is called.
FormatsCopy& FormatsCopy::process() {
    static FormatsCopy copy;
    return copy;
}

StoredFormats FormatsCopy::read() const {
    std::shared_lock lock(copy_mutex_);
    return copy_;
}

// Takes event_mutex_ before copy_mutex_, the same order as emit_changed; reversing it in one of
// them could deadlock.
void FormatsCopy::remember(StoredFormats formats) {
    std::lock_guard events(event_mutex_);
    std::unique_lock lock(copy_mutex_);
    copy_ = std::move(formats);
}

// event_mutex_ is held until emit returns, so remember() waits and cannot replace the copy between
// reading and sending. Plain readers take only copy_mutex_ and are not held up. The sink must not
// call remember() or emit_changed() from within emit, because the mutex is not recursive.
void FormatsCopy::emit_changed(platform::EventSink& sink) {
    std::lock_guard events(event_mutex_);
    const StoredFormats now = read();
    (void)sink.emit("formats-changed", json_text::dump(now.to_json()));
}

}  // namespace velmora::account
