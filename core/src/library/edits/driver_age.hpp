#pragma once
// The age answer of a driver: an age group, an optional date of birth and whether a guardian
// confirmed the entry of a driver under 14. This module reads the stored answer, plans a
// change of it, journals the change, counts what the library holds of the driver's body
// values, photo link and biography, and erases what a younger group may not hold.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "library/journal/error.hpp"
#include "library/journal/scope.hpp"
#include "library/journal/time_evidence.hpp"
#include "library/store/db.hpp"
#include "session/driver_privacy.hpp"

namespace velmora::library::driver_age {

using journal::Scope;
using journal::TimeEvidence;

inline constexpr std::string_view kTickForUnder14 = "Tick the box for a driver under 14 to save.";

// "YYYY-MM-DD" after trimming Unicode white space; anything else, or a day that does not
// exist, is no date.
std::optional<CalendarDate> read_date(std::string_view text);

struct StoredAnswer {
    std::optional<CalendarDate> date_of_birth;
    std::optional<driver_privacy::AgeGroup> age_group;
    bool guardian_confirmed = false;
    bool operator==(const StoredAnswer&) const = default;
};

db::Result<std::optional<StoredAnswer>> stored_answer(db::Connection& conn, const Scope& scope,
                                                      std::string_view driver_id);

db::Result<std::optional<driver_privacy::PrivacyFacts>> facts(db::Connection& conn, const Scope& scope,
                                                              std::string_view driver_id, bool details_hidden,
                                                              const CalendarDate& today);

// Not given, given as null, or given with a value.
template <class T>
struct Given {
    bool given = false;
    std::optional<T> value;  // none with `given` is an explicit null
    static Given absent() { return {}; }
    static Given null() { return {true, std::nullopt}; }
    static Given of(T v) { return {true, std::move(v)}; }
};

struct AgeAnswer {
    Given<driver_privacy::AgeGroup> age_group;
    Given<CalendarDate> date_of_birth;
    bool guardian_confirmed = false;
};

struct AnswerPlan {
    nlohmann::json value;  // the driver's new "age_group" group value
    std::optional<CalendarDate> date_of_birth;
    std::optional<driver_privacy::AgeGroup> group_before;
    std::optional<driver_privacy::AgeGroup> group;
    bool lowered = false;
    bool now_under_14 = false;
    bool changed = false;
};

// The "age_group" group value: null for no group, else {"age_group", "guardian_confirmed"}.
nlohmann::json group_value(std::optional<driver_privacy::AgeGroup> group, bool guardian_confirmed);

std::expected<AnswerPlan, std::string> plan_answer(const std::optional<StoredAnswer>& stored, const AgeAnswer& answer,
                                                   const CalendarDate& today);

// Journals the plan's "age_group" value when it changed.
journal::JournalResult<void> record_answer(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                           const AnswerPlan& plan, const TimeEvidence& evidence);

struct BodyValueCounts {
    bool height = false;
    bool photo_url = false;
    bool bio = false;
    std::uint64_t weight_readings = 0;
    std::uint64_t session_driver_weights = 0;
    bool operator==(const BodyValueCounts&) const = default;
    nlohmann::json to_json() const;
};

db::Result<BodyValueCounts> body_value_counts(db::Connection& conn, const Scope& scope, std::string_view driver_id);

// Erases on this computer what the driver's new group may not hold (body values; photo link
// and biography), with every trace of the old values in the journal, its history and
// conflicts and the cloud's last known images. One savepoint: nothing stays of a failure.
journal::JournalResult<void> erase_local(db::Connection& conn, const Scope& scope, std::string_view driver_id,
                                         bool body_values, bool photo_and_bio, const TimeEvidence& evidence);

// Erases the set-up weight of the given live sessions; answers how many held one.
journal::JournalResult<std::uint64_t> erase_session_weights(db::Connection& conn,
                                                            const std::vector<std::string>& session_ids,
                                                            const TimeEvidence& evidence);

}  // namespace velmora::library::driver_age
