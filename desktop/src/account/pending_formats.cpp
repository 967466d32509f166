/*
 * Carries the display formats between the settings store and the account. On the way out,
 * pending_for keeps one account's choices, send_groups splits them by the moment of choice,
 * fix_send_time stores the time to send, and acknowledge_and_apply settles the group and takes in
 * the answer. The last two reread the pending record in their own transaction and compare it with
 * the caller's group, so a choice made during a network wait is kept. The process-wide copy is
 * refreshed after a commit.
 */
#include "account/pending_formats.hpp"

#include <algorithm>
#include <limits>

#include "auth/auth.hpp"
#include "base/json_text.hpp"
#include "clock/cloud_clock.hpp"
#include "library/store/held_choice.hpp"

namespace velmora::account {
namespace {

// Addition overflows only when both operands have the same sign, so the sign of b alone picks the
// limit.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The test is reversed here because subtracting a negative b overflows upwards: 0 minus the
// smallest value gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                         : std::numeric_limits<std::int64_t>::min();
    return out;
}

Result<std::string> corrected(std::int64_t t, const std::optional<std::int64_t>& m, const std::optional<std::string>& b,
                              const std::optional<Measurement>& measurement) {
    std::int64_t result = t;
    if (measurement) {
        // Within one boot the monotonic clock gives the distance from the measurement, so a wall
        // clock changed in between does not matter: server 10000 at monotonic 400 and a choice at
        // 900 give 10500. In any other case the wall clock's offset is used: server 10000 against
        // wall 9000 moves a choice at 9200 to 10200. Without a measurement the local time stays as
        // it is.
        if (measurement->boot_id && b && *measurement->boot_id == *b && measurement->monotonic_ms && m)
            result = saturating_add(measurement->server_ms, saturating_sub(*m, *measurement->monotonic_ms));
        else
            result = saturating_add(t, saturating_sub(measurement->server_ms, measurement->wall_ms));
    }
    return chosen_at_text(result);
}

// A null deletes only what is there; a text is written only when known and new.
Result<bool> apply_one(db::Connection& conn, Field field, const AccountValue& value) {
    if (!value) return false;
    if (!*value) {
        auto stored = auth::get_setting(conn, key(field));
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return false;
        if (auto r = clear_setting(conn, key(field)); !r) return std::unexpected(r.error());
        // A stored text that is not a known value is deleted as well, but that does not count as a
        // change.
        return is_known(field, **stored);
    }
    const std::string& text = **value;
    if (!is_known(field, text)) return false;
    auto stored = stored_value(conn, field);
    if (!stored) return std::unexpected(stored.error());
    if (*stored == text) return false;
    if (auto r = auth::put_setting(conn, key(field), text); !r) return std::unexpected(r.error());
    return true;
}

// Rereads the store instead of taking values from the caller. It belongs after the commit, so that
// the copy cannot show values that were never committed.
Result<void> refresh_copy(db::Connection& conn) {
    auto now = stored_formats(conn);
    if (!now) return std::unexpected(now.error());
    FormatsCopy::process().remember(*now);
    return {};
}

}  // namespace

AccountValue account_value_of(const nlohmann::json& object, std::string_view k) {
    const auto it = object.find(std::string(k));
    if (it == object.end()) return std::nullopt;
    // The outer optional is filled and the inner one empty. A plain nullopt would mean the answer
    // did not name the field, and the stored value would then stay.
    if (it->is_null()) return std::optional<std::string>();
    if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
    return std::optional<std::string>(json_text::dump(*it));
}

std::optional<AccountFormats> account_formats_of(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    AccountFormats out;
    for (const Field f : kFields) out[f] = account_value_of(answer, key(f));
    return out;
}

// Returns whether a stored format changed; a change to the pending record alone returns false. A
// choice waiting for this account keeps the account's value out of its field.
Result<bool> write_stored_formats(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                  const AccountFormats& account) {
    auto record = pending(conn);
    if (!record) return std::unexpected(record.error());
    bool record_changed = false;
    bool changed = false;
    for (const Field f : kFields) {
        auto& p = (*record)[f];
        if (p) {
            if (is_for_account(*p, base_url, user_id)) continue;
            // A choice made without an account is claimed for this one and stays pending, so the
            // account's value does not replace it.
            if (!p->base_url && !p->user_id) {
                p->base_url = trimmed_base_url(base_url);
                p->user_id = std::string(user_id);
                record_changed = true;
                continue;
            }
            // A choice held for another account is dropped, and the field then takes this
            // account's value.
            p.reset();
            record_changed = true;
        }
        auto one = apply_one(conn, f, account[f]);
        if (!one) return std::unexpected(one.error());
        changed = changed || *one;
    }
    if (record_changed)
        if (auto r = write_pending(conn, *record); !r) return std::unexpected(r.error());
    return changed;
}

Result<bool> apply_account_values(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                  const AccountFormats& account) {
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    auto changed = write_stored_formats(conn, base_url, user_id, account);
    if (!changed) return changed;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
    // The commit already stands at this point, so an error from the refresh does not mean the
    // values were not stored.
    if (auto r = refresh_copy(conn); !r) return std::unexpected(r.error());
    return changed;
}

Result<PendingFormats> pending_for(db::Connection& conn, std::string_view base_url, std::string_view user_id) {
    auto record = pending(conn);
    if (!record) return record;
    // Clears other accounts' fields in the returned copy only; the stored record keeps them.
    for (auto& f : record->fields)
        if (f && !is_for_account(*f, base_url, user_id)) f.reset();
    return record;
}

const PendingField* lead_field(const PendingFormats& group) {
    for (const auto& f : group.fields)
        if (f) return &*f;
    return nullptr;
}

std::vector<PendingFormats> send_groups(const PendingFormats& pending) {
    std::vector<PendingFormats> groups;
    for (const Field f : kFields) {
        const auto& p = pending[f];
        if (!p) continue;
        auto same = std::find_if(groups.begin(), groups.end(), [&](const PendingFormats& g) {
            // Not null, because a group receives its first field as soon as it is created.
            const PendingField* lead = lead_field(g);
            // op_id is built from these same three values, so a group's id does not depend on
            // which of its fields leads.
            return lead->chosen_at == p->chosen_at && lead->monotonic_ms == p->monotonic_ms &&
                   lead->boot_id == p->boot_id;
        });
        if (same == groups.end()) groups.emplace_back().operator[](f) = *p;
        else (*same)[f] = *p;
    }
    // Members compare in order, and false sorts before true. Groups without a sequence number
    // therefore come first, by time, with unreadable times after the readable ones, and numbered
    // groups follow by number: time 500, an unreadable time, number 3, number 7.
    struct SortKey {
        bool has_seq;
        std::uint64_t seq;
        bool unreadable;
        std::int64_t time;
        auto operator<=>(const SortKey&) const = default;
    };
    auto key_of = [](const PendingFormats& g) {
        const PendingField* lead = lead_field(g);
        if (lead->choice_seq) return SortKey{true, *lead->choice_seq, false, 0};
        const auto ms = library::held_choice::ms_of(lead->chosen_at);
        return SortKey{false, 0, !ms, ms.value_or(0)};
    };
    // Stable, so groups with equal keys stay in field order, the order in which they were created.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const PendingFormats& a, const PendingFormats& b) { return key_of(a) < key_of(b); });
    return groups;
}

// Prefers a measurement of the choice's own boot, from either source, because only that one lets
// corrected use the monotonic clock. Failing that, one from another boot still serves for the wall
// clock offset, the last measurement before the stored one.
std::optional<Measurement> measurement_for_choice(db::Connection& conn, const std::optional<std::string>& boot_id) {
    const auto last = clock::last_measurement();
    if (last && boot_id && last->boot_id == boot_id) return last;
    std::optional<Measurement> stored;
    if (auto m = library::journal::measurement_for(
            conn, boot_id ? std::optional<std::string_view>(*boot_id) : std::nullopt))
        stored = *m;
    if (stored && boot_id && stored->boot_id == boot_id) return stored;
    if (last) return last;
    return stored;
}

Result<std::string> corrected_chosen_at(const PendingField& field, const std::optional<Measurement>& measurement) {
    // The chosen time has to read even when the monotonic clock would decide the result.
    const auto t = library::held_choice::ms_of(field.chosen_at);
    if (!t) return std::unexpected("the time " + field.chosen_at + " does not read");
    return corrected(*t, field.monotonic_ms, field.boot_id, measurement);
}

Result<std::string> corrected_now(db::Connection& conn, const clock_reading::Reading& reading) {
    return corrected(reading.wall_ms, reading.monotonic_ms, reading.boot_id,
                     measurement_for_choice(conn, reading.boot_id));
}

Result<std::optional<PendingFormats>> fix_send_time(db::Connection& conn, std::string_view base_url,
                                                     std::string_view user_id, const PendingFormats& group,
                                                     const std::optional<Measurement>& measurement) {
    const PendingField* lead = lead_field(group);
    if (!lead) return std::optional<PendingFormats>();
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    auto record = pending(conn);
    if (!record) return std::unexpected(record.error());
    for (const Field f : kFields) {
        // A difference means the choice was replaced or settled after the group was read. Nothing
        // has been written yet, so the commit only ends the transaction.
        if (group[f] && (*record)[f] != group[f]) {
            if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
            return std::optional<PendingFormats>();
        }
    }
    std::string send_time;
    // A time fixed by an earlier attempt is used again, so a retry sends the same one whatever the
    // measurement says now.
    if (lead->sent_chosen_at) {
        send_time = *lead->sent_chosen_at;
    } else {
        const std::string last_key = last_send_key(base_url, user_id);
        auto last = auth::get_setting(conn, last_key);
        if (!last) return std::unexpected(last.error());
        auto c = corrected_chosen_at(*lead, measurement);
        if (!c) return std::unexpected(c.error());
        send_time = library::held_choice::later_than_last(
            *last ? std::optional<std::string_view>(**last) : std::nullopt, *c);
        // Only a time that reads becomes the account's last send time; otherwise the earlier one
        // stays in place for the next comparison.
        if (library::held_choice::ms_of(send_time))
            if (auto r = auth::put_setting(conn, last_key, send_time); !r) return std::unexpected(r.error());
    }
    // The copy gets the same send time as the record. Later steps need this copy and not the group
    // passed in, because acknowledge_and_apply compares it with the stored record.
    PendingFormats out = group;
    bool wrote = false;
    for (const Field f : kFields) {
        if (!out[f] || out[f]->sent_chosen_at == send_time) continue;
        out[f]->sent_chosen_at = send_time;
        (*record)[f]->sent_chosen_at = send_time;
        wrote = true;
    }
    if (wrote)
        if (auto r = write_pending(conn, *record); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
    return std::optional<PendingFormats>(std::move(out));
}

nlohmann::ordered_json request_body(const PendingFormats& group, std::string_view send_time) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const Field f : kFields)
        if (group[f]) body[std::string(key(f))] = group[f]->value;
    body["chosen_at"] = std::string(send_time);
    return body;
}

std::string op_id(std::string_view user_id, const PendingField& lead) {
    // A missing monotonic time or boot id goes in as empty text, so the id is made of five parts
    // in every case.
    const std::string monotonic = lead.monotonic_ms ? std::to_string(*lead.monotonic_ms) : std::string();
    return library::held_choice::op_id_of_parts(
        {user_id, std::string_view("formats"), std::string_view(lead.chosen_at), std::string_view(monotonic),
         std::string_view(lead.boot_id ? *lead.boot_id : std::string())});
}

Result<bool> acknowledge_and_apply(db::Connection& conn, std::string_view base_url, std::string_view user_id,
                                   const PendingFormats& sent, const std::optional<AccountFormats>& answer) {
    auto tx = conn.transaction();
    if (!tx) return std::unexpected(tx.error().text());
    auto record = pending(conn);
    if (!record) return std::unexpected(record.error());
    std::optional<AccountFormats> values = answer;
    bool removed = false;
    for (const Field f : kFields) {
        if (!sent[f]) continue;
        // Only a choice that still equals what was sent is settled. If another was made meanwhile,
        // it stays pending, and the answer's value for that field is discarded because it belongs
        // to the older choice.
        if ((*record)[f] && *(*record)[f] == *sent[f]) {
            (*record)[f].reset();
            removed = true;
        } else if (values) {
            (*values)[f].reset();
        }
    }
    // Has to come before write_stored_formats, which reads the pending record again: a settled
    // choice still in it would keep the answer's value out.
    if (removed)
        if (auto r = write_pending(conn, *record); !r) return std::unexpected(r.error());
    bool changed = false;
    if (values) {
        auto applied = write_stored_formats(conn, base_url, user_id, *values);
        if (!applied) return applied;
        changed = *applied;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error().text());
    if (auto r = refresh_copy(conn); !r) return std::unexpected(r.error());
    return changed;
}

}  // namespace velmora::account
