#pragma once
// The cloud's answers about the account's sessions, read into plain records under the shared
// record reading rules: the session list pages, the file hashes, the trash state and the class
// of one session. Records nest at most 127 levels deep; a skipped value may nest deeper.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_codec.hpp"

namespace velmora::sync_sessions_down {

// The cloud leaves "import_status" out once it has read the file.
std::string import_status_ready();

struct ListPagination {
    std::int64_t total_pages = 0;
};

struct ListItem {
    std::string id;
    std::string name;
    std::string track_name;
    std::optional<std::string> track_short_name;
    std::optional<std::string> track_id;
    std::string session_date;
    std::optional<std::string> session_time;
    std::optional<std::string> start_utc;
    std::optional<std::int32_t> utc_offset_minutes;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_time_ms;
    std::optional<std::string> racer;
    std::optional<std::string> pilot;
    std::optional<std::string> driver_name;
    std::string import_status = "ready";
    std::optional<std::int64_t> file_size;
};

struct ListPage {
    std::vector<ListItem> sessions;
    ListPagination pagination;
};

struct FingerprintItem {
    std::string id;
    std::optional<std::string> file_hash;
    std::optional<std::string> original_filename;
    std::optional<bool> file_stored;
};

struct FingerprintsPage {
    std::vector<FingerprintItem> sessions;
    std::optional<bool> truncated;
};

struct TrashState {
    bool purge_enabled = false;
};

struct CloudClass {
    std::optional<std::string> class_;  // the JSON key "class"
};

constexpr auto describe_record(record_codec::Tag<ListPagination>) {
    using namespace record_codec;
    return record("ListPagination", required<&ListPagination::total_pages>("total_pages"));
}

constexpr auto describe_record(record_codec::Tag<ListItem>) {
    using namespace record_codec;
    return record("ListItem", required<&ListItem::id>("id"), required<&ListItem::name>("name"),
                  required<&ListItem::track_name>("track_name"),
                  optional<&ListItem::track_short_name>("track_short_name"),
                  optional<&ListItem::track_id>("track_id"), required<&ListItem::session_date>("session_date"),
                  optional<&ListItem::session_time>("session_time"), optional<&ListItem::start_utc>("start_utc"),
                  optional<&ListItem::utc_offset_minutes>("utc_offset_minutes"),
                  required<&ListItem::lap_count>("lap_count"),
                  optional<&ListItem::best_lap_time_ms>("best_lap_time_ms"), optional<&ListItem::racer>("racer"),
                  optional<&ListItem::pilot>("pilot"), optional<&ListItem::driver_name>("driver_name"),
                  defaulted_to<&ListItem::import_status, &import_status_ready>("import_status"),
                  optional<&ListItem::file_size>("file_size"));
}

constexpr auto describe_record(record_codec::Tag<ListPage>) {
    using namespace record_codec;
    return record("ListPage", required<&ListPage::sessions>("sessions"),
                  required<&ListPage::pagination>("pagination"));
}

constexpr auto describe_record(record_codec::Tag<FingerprintItem>) {
    using namespace record_codec;
    return record("FingerprintItem", required<&FingerprintItem::id>("id"),
                  optional<&FingerprintItem::file_hash>("file_hash"),
                  optional<&FingerprintItem::original_filename>("original_filename"),
                  defaulted<&FingerprintItem::file_stored>("file_stored"));
}

constexpr auto describe_record(record_codec::Tag<FingerprintsPage>) {
    using namespace record_codec;
    return record("FingerprintsPage", required<&FingerprintsPage::sessions>("sessions"),
                  optional<&FingerprintsPage::truncated>("truncated"));
}

constexpr auto describe_record(record_codec::Tag<TrashState>) {
    using namespace record_codec;
    return record("TrashState", required<&TrashState::purge_enabled>("purge_enabled"));
}

constexpr auto describe_record(record_codec::Tag<CloudClass>) {
    using namespace record_codec;
    return record("CloudClass", defaulted<&CloudClass::class_>("class"));
}

// The cloud's records nest one level less deep than the codec's own limit; the values of
// keys they do not know may nest deeper.
inline constexpr record_codec::ReadOptions kRecordReading{127, true};

// Reads a whole answer body as T; the error is the reading error's text with its place.
template <class T>
std::expected<T, std::string> read_record(std::string_view body) {
    auto read = record_codec::from_text<T>(body, kRecordReading);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

}  // namespace velmora::sync_sessions_down
