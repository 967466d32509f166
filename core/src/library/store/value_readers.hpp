#pragma once
// Small readers that turn stored texts into values; a text that does not read is none. And
// the reader of a row's columns in order, which keeps the first that does not read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utc_time.hpp"
#include "library/store/db.hpp"

namespace velmora::library {

// An RFC 3339 date-time ("2024-05-01T10:00:00.123+02:00", "...Z"; also with "t", "z" or a
// space for the "T") as rfc3339::parse reads it: more fraction digits than nanoseconds are
// cut off (rounded down). None when absent or unreadable.
std::optional<UtcTime> read_rfc3339(std::optional<std::string_view> text);

// A UUID in any of its four textual forms (hyphenated, braced, "urn:uuid:", 32 hex digits),
// as lower-case hyphenated text; none otherwise. uuid::parse gives the Uuid itself.
std::optional<std::string> read_uuid(std::string_view text);

// The JSON value of a text; none when it does not parse (nested deeper than 128 included).
std::optional<nlohmann::json> read_json(std::string_view text);

// A JSON integer that fits in 64 signed bits; none for any other value.
std::optional<std::int64_t> json_int64(const nlohmann::json& v);

// A metadata key's value when the metadata is an object and the value a JSON string.
std::optional<std::string> metadata_text(const std::optional<nlohmann::json>& metadata, std::string_view key);

}  // namespace velmora::library

namespace velmora::library::read {

// Reads a row's columns in order; the first that does not read ends the row with its error.
class Cells {
public:
    explicit Cells(const db::Statement& row) : row_(row) {}
    template <class T>
    void operator()(T& out) {
        const int column = next_++;
        if (failure_) return;
        auto v = row_.get<T>(column);
        if (!v) failure_ = v.error();
        else out = std::move(*v);
    }
    int next() { return next_++; }
    const db::Statement& row() const { return row_; }
    const std::optional<LibraryError>& failure() const { return failure_; }

protected:
    const db::Statement& row_;
    int next_ = 0;
    std::optional<LibraryError> failure_;
};

}  // namespace velmora::library::read
