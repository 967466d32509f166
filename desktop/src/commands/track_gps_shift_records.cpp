#include "commands/track_gps_shift_records.hpp"

#include "base/record_codec.hpp"
#include "sync/reference_codecs.hpp"

namespace velmora::commands::track_gps_shift {

constexpr auto describe_record(record_codec::Tag<CloudSessionIdentity>) {
    using namespace record_codec;
    using R = CloudSessionIdentity;
    return record("CloudSessionIdentity", required<&R::id, sync::UuidCodec>("id"),
                  optional<&R::track_id, OptionalCodec<sync::UuidCodec>>("track_id"));
}
constexpr auto describe_record(record_codec::Tag<CloudTrackShift>) {
    using namespace record_codec;
    using R = CloudTrackShift;
    // A shift left out reads as null: the answer to a removal may name the track alone, and
    // both values absent mean the cloud holds no shift.
    return record("CloudTrackShift", required<&R::id, sync::UuidCodec>("id"),
                  defaulted<&R::gps_shift_lat>("gps_shift_lat"), defaulted<&R::gps_shift_lon>("gps_shift_lon"));
}

namespace {

template <class T>
std::expected<T, std::string> read(std::string_view body) {
    auto record = record_codec::from_text<T>(body);
    if (!record) return std::unexpected(record.error().text());
    return std::move(*record);
}

}  // namespace

std::expected<CloudSessionIdentity, std::string> read_cloud_session_identity(std::string_view body) {
    return read<CloudSessionIdentity>(body);
}
std::expected<CloudTrackShift, std::string> read_cloud_track_shift(std::string_view body) {
    return read<CloudTrackShift>(body);
}

}  // namespace velmora::commands::track_gps_shift
