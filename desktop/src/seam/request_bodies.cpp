/*
 * Turns the text of a request body into JSON or into one of three typed records, with an error
 * text when a record cannot be read. Each record reader first passes the body through `read_body`,
 * which settles syntax and nesting, and then has the record codec read the same text again into
 * the struct. The two GPS-shift readers share `read_closed`, which goes on to compare the body's
 * keys with the field names in the record description, so a field added to a description is also
 * accepted as a key and listed in the error.
 */
#include "seam/request_bodies.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/bounded_json.hpp"

namespace velmora::seam {

namespace {

template <class Inner>
struct TristateCodec {
    // Absent is never set here: it is the state a fresh `Tristate` starts in, and reading moves it
    // to Null or Value. On null `v.value` is left alone, so `state` has to be looked at before the
    // value is used.
    template <class T>
    static bool read(record_codec::ValueReader& r, Tristate<T>& v) {
        switch (r.take_null()) {
            case record_codec::ValueReader::Null::Yes: v.state = Tristate<T>::State::Null; return true;
            case record_codec::ValueReader::Null::Failed: return false;
            case record_codec::ValueReader::Null::No: break;
        }
        v.state = Tristate<T>::State::Value;
        return Inner::read(r, v.value);
    }
    template <class T>
    static void write(record_codec::ValueWriter& w, const Tristate<T>& v) {
        if (v.state == Tristate<T>::State::Value) {
            Inner::write(w, v.value);
        } else {
            // Absent and Null are both written as null, so an Absent value that is written here
            // would read back as Null.
            w.write_null();
        }
    }
};
using RealState = TristateCodec<record_codec::F64Codec>;
using TextState = TristateCodec<record_codec::StringCodec>;

}  // namespace

constexpr auto describe_record(record_codec::Tag<SessionGpsShiftBody>) {
    using namespace record_codec;
    using B = SessionGpsShiftBody;
    return record("SessionGpsShiftBody", defaulted<&B::gps_offset_lat, RealState>("gps_offset_lat"),
                  defaulted<&B::gps_offset_lon, RealState>("gps_offset_lon"), optional<&B::racer>("racer"),
                  defaulted<&B::kart_profile_id, TextState>("kart_profile_id"),
                  defaulted<&B::weather, TextState>("weather"));
}
constexpr auto describe_record(record_codec::Tag<LapGpsShiftBody>) {
    using namespace record_codec;
    using B = LapGpsShiftBody;
    return record("LapGpsShiftBody", defaulted<&B::gps_offset_lat, RealState>("gps_offset_lat"),
                  defaulted<&B::gps_offset_lon, RealState>("gps_offset_lon"));
}
constexpr auto describe_record(record_codec::Tag<TrackViewPrefBody>) {
    using namespace record_codec;
    return record("TrackViewPrefBody", optional<&TrackViewPrefBody::rotation_deg>("rotation_deg"));
}

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", as the error names the keys it expected.
std::string expected_keys(std::span<const std::string_view> keys) {
    if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
    if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
    return out;
}

constexpr std::string_view kNotJson = "the body is not JSON, or nests too deep";

// Reads the record, then refuses a key of an object body that it does not name.
template <class T>
std::expected<T, std::string> read_closed(std::string_view body) {
    // Comes first so that a body nested too deep is refused before the record reader sees it.
    auto value = read_body(body);
    if (!value) return std::unexpected(std::string(kNotJson));
    auto record = record_codec::from_text<T>(body);
    if (!record) return std::unexpected(record.error().text());
    if (value->is_object()) {
        const auto& info = record_codec::record_info<T>;
        std::vector<std::string_view> names;
        for (const auto& f : info.fields) names.push_back(f.name);
        // nlohmann::json keeps object keys sorted, so of several unknown keys the first in that
        // order is named: {"z":1,"b":2} sent for a lap gives "unknown field `b`, expected
        // `gps_offset_lat` or `gps_offset_lon`". A failure of the record reader above is returned
        // before the keys are compared.
        for (const auto& [key, v] : value->items()) {
            if (std::find(names.begin(), names.end(), key) == names.end())
                return std::unexpected(fmt::format("unknown field `{}`, expected {}", key, expected_keys(names)));
        }
    }
    return std::move(*record);
}

}  // namespace

std::optional<nlohmann::json> read_body(std::string_view body) {
    auto read = app::read_bounded_json(body, app::kMaxArgumentDepth);
    if (!read || read->too_deep) return std::nullopt;
    return std::move(read->value);
}

std::expected<SessionGpsShiftBody, std::string> read_session_gps_shift_body(std::string_view body) {
    return read_closed<SessionGpsShiftBody>(body);
}
std::expected<LapGpsShiftBody, std::string> read_lap_gps_shift_body(std::string_view body) {
    return read_closed<LapGpsShiftBody>(body);
}
std::expected<TrackViewPrefBody, std::string> read_track_view_pref_body(std::string_view body) {
    // The parsed value is dropped; only the verdict on syntax and depth is wanted, since no key
    // check follows.
    if (!read_body(body)) return std::unexpected(std::string(kNotJson));
    auto record = record_codec::from_text<TrackViewPrefBody>(body);
    if (!record) return std::unexpected(record.error().text());
    return std::move(*record);
}

}  // namespace velmora::seam
