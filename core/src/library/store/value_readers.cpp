/*
 * Turns texts and JSON values into typed values and answers none for input that does not fit.
 * read_json hands the parser a DepthLimit callback and looks at its flag once the parse is over.
 */
#include "library/store/value_readers.hpp"

#include <limits>

#include "base/rfc3339.hpp"
#include "base/uuid.hpp"

namespace velmora::library {
namespace {

// Counts nesting while a JSON text is parsed, so that a value nested deeper than any
// stored value is refused instead of read.
class DepthLimit {
public:
    static constexpr int kMaxDepth = 128;
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The parser reports depth 0 for the outermost object or array, so 128 nested arrays end
        // at depth 127 and are read, while a 129th arrives with 128 and sets the flag.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            *exceeded_ = true;
        return true;
    }
    explicit DepthLimit(bool* exceeded) : exceeded_(exceeded) {}

private:
    // A pointer, because the parser works on its own copy of this callback; a flag kept inside
    // would be set on that copy and lost.
    bool* exceeded_;
};

}  // namespace

std::optional<UtcTime> read_rfc3339(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // Stored and peer texts may use the lower-case letters and the space RFC 3339 permits.
    const auto t = rfc3339::parse(*text, rfc3339::Years::FourDigit, rfc3339::Letters::Relaxed);
    if (!t) return std::nullopt;
    return t->utc;
}

std::optional<std::string> read_uuid(std::string_view text) {
    const auto id = uuid::parse(text);
    if (!id) return std::nullopt;
    return id->to_string();
}

std::optional<nlohmann::json> read_json(std::string_view text) {
    bool too_deep = false;
    nlohmann::json value = nlohmann::json::parse(text, DepthLimit(&too_deep), /*allow_exceptions=*/false);
    // The text "null" parses to a JSON null, which is a value here and not none.
    if (value.is_discarded() || too_deep) return std::nullopt;
    return value;
}

std::optional<std::int64_t> json_int64(const nlohmann::json& v) {
    // Tested first because is_number_integer is also true for unsigned values: 9223372036854775808
    // would pass there and wrap to a negative number.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // A number written as 5.0 is held as floating point and so gives none.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> metadata_text(const std::optional<nlohmann::json>& metadata, std::string_view key) {
    if (!metadata || !metadata->is_object()) return std::nullopt;
    auto it = metadata->find(key);
    if (it == metadata->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace velmora::library
