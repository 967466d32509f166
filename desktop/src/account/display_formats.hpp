#pragma once
// How the front end writes dates, times of day and pressures: three value names kept in the
// library's settings, a process-wide copy that commands and events read, and every local
// choice recorded as a pending write for the cloud account.
#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock_reading.hpp"
#include "library/store/db.hpp"

namespace velmora::platform {
class EventSink;
}

namespace velmora::account {

namespace db = ::velmora::library::db;
template <typename T>
using Result = std::expected<T, std::string>;

enum class Field { date_format = 0, time_format = 1, pressure_unit = 2 };
inline constexpr std::array kFields = {Field::date_format, Field::time_format, Field::pressure_unit};
std::string_view key(Field field);
bool is_known(Field field, std::string_view value);

inline constexpr std::string_view kPendingKey = "formats_pending";
inline constexpr std::string_view kChoiceSeqKey = "formats_choice_seq";

struct StoredFormats {
    std::array<std::optional<std::string>, 3> values;  // by Field
    const std::optional<std::string>& operator[](Field f) const { return values[static_cast<std::size_t>(f)]; }
    bool operator==(const StoredFormats&) const = default;
    // {"date_format", "time_format", "pressure_unit"}: value names or null.
    nlohmann::ordered_json to_json() const;
};

struct PendingField {
    std::string value;
    std::optional<std::string> base_url;
    std::optional<std::string> user_id;
    std::string chosen_at;
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    std::optional<std::string> sent_chosen_at;
    std::optional<std::uint64_t> choice_seq;
    bool operator==(const PendingField&) const = default;
};

struct PendingFormats {
    std::array<std::optional<PendingField>, 3> fields;  // by Field
    std::optional<PendingField>& operator[](Field f) { return fields[static_cast<std::size_t>(f)]; }
    const std::optional<PendingField>& operator[](Field f) const { return fields[static_cast<std::size_t>(f)]; }
    bool empty() const;
};

// The stored text, or "" when the record has nothing pending. Declared key order;
// `sent_chosen_at` and `choice_seq` are left out when none.
std::string pending_json(const PendingFormats& pending);

Result<std::optional<std::string>> stored_value(db::Connection& conn, Field field);
Result<StoredFormats> stored_formats(db::Connection& conn);
Result<PendingFormats> pending(db::Connection& conn);
Result<void> write_pending(db::Connection& conn, const PendingFormats& pending);
Result<void> clear_setting(db::Connection& conn, std::string_view key);
bool is_for_account(const PendingField& field, std::string_view base_url, std::string_view user_id);
Result<std::uint64_t> next_choice_seq(db::Connection& conn, const PendingFormats& pending);
// RFC 3339 in UTC, the fraction without trailing zeros and none at whole seconds.
Result<std::string> chosen_at_text(std::int64_t unix_ms);
std::string trimmed_base_url(std::string_view base_url);

struct Account {
    std::string base_url;
    std::string user_id;
};
struct Choice {
    std::optional<std::string> date_format;
    std::optional<std::string> time_format;
    std::optional<std::string> pressure_unit;
};
// True when anything was written; the copy is replaced then.
Result<bool> choose_fields(db::Connection& conn, const Choice& choice, const std::optional<Account>& account,
                           const clock_reading::Reading& reading);

// The process-wide copy of the stored formats.
class FormatsCopy {
public:
    static FormatsCopy& process();
    StoredFormats read() const;
    void remember(StoredFormats formats);
    // Emits "formats-changed" with the copy, apart from any replacement.
    void emit_changed(platform::EventSink& events);

private:
    mutable std::shared_mutex copy_mutex_;
    std::mutex event_mutex_;
    StoredFormats copy_;
};

}  // namespace velmora::account
