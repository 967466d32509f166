// Reads arbitrary bytes as a few records and lists; whatever reads must write and read back
// to the same record, as text and as a parsed value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "base/text.hpp"

namespace {

namespace rc = velmora::record_codec;

// Covers optional fields of two kinds, a number and a string, beside a required one. The defaulted
// comparison goes member by member, so check also notices an optional that appears or vanishes on
// the way through.
struct PurgeClock {
    std::int64_t now_ms = 0;
    std::optional<std::int64_t> monotonic_ms;
    std::optional<std::string> boot_id;
    bool operator==(const PurgeClock&) const = default;
};
constexpr auto describe_record(rc::Tag<PurgeClock>) {
    return rc::record("PurgeClock", rc::required<&PurgeClock::now_ms>("now_ms"),
                      rc::optional<&PurgeClock::monotonic_ms>("monotonic_ms"),
                      rc::optional<&PurgeClock::boot_id>("boot_id"));
}

struct LineMark {
    std::int32_t lap_number = 0;
    double video_s = 0, elapsed_s = 0;
    // Doubles compare exactly here, so the written text must carry enough digits to give back the
    // same value.
    bool operator==(const LineMark&) const = default;
};
constexpr auto describe_record(rc::Tag<LineMark>) {
    return rc::record("LineMark", rc::required<&LineMark::lap_number>("lap_number"),
                      rc::required<&LineMark::video_s>("video_s"), rc::required<&LineMark::elapsed_s>("elapsed_s"));
}

struct Measurement {
    std::int64_t server_ms = 0;
    std::optional<std::string> boot_id;
    bool operator==(const Measurement&) const = default;
};
constexpr auto describe_record(rc::Tag<Measurement>) {
    return rc::record("Measurement", rc::required<&Measurement::server_ms>("server_ms"),
                      rc::optional<&Measurement::boot_id>("boot_id"));
}

// Mixes a list, a nested record that may be absent and a free JSON value, so one text can exercise
// nesting as well as plain fields.
struct Evidence {
    std::vector<std::string> names;
    std::optional<Measurement> measurement;
    nlohmann::json value;
    bool operator==(const Evidence&) const = default;
};
constexpr auto describe_record(rc::Tag<Evidence>) {
    return rc::record("Evidence", rc::required<&Evidence::names>("names"),
                      rc::optional<&Evidence::measurement>("measurement"), rc::defaulted<&Evidence::value>("value"));
}

template <class T>
void check(std::string_view text) {
    auto read = rc::from_text<T>(text);
    if (!read) {
        // A refusal has to say where and why: a line other than 0 and a message that is not empty.
        if (read.error().line == 0 || read.error().message.empty()) std::abort();
        return;
    }
    const std::string written = rc::to_text(*read);
    if (!velmora::text::is_valid_utf8(written)) std::abort();
    auto again = rc::from_text<T>(written);
    // The two results are compared as records, not as texts, since the input may differ from the
    // written form in spacing or key order.
    if (!again || !(*again == *read)) std::abort();
    // Takes the same record through a JSON value instead of text, so both ways of writing and
    // reading are held to the same result.
    auto from_value = rc::from_value<T>(rc::to_value(*read));
    if (!from_value || !(*from_value == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<PurgeClock>(text);
    check<std::vector<LineMark>>(text);
    check<Evidence>(text);
    const std::string valid = velmora::text::to_valid_utf8(text);
    if (!velmora::text::is_valid_utf8(valid)) std::abort();
    return 0;
}
