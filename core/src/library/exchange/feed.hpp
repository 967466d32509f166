#pragma once
// One page of the cloud's change feed as the wire carries it: records whose groups changed,
// sessions the cloud removed, session ids it merged into others, and for the record kinds,
// records it erased. The page is outside input and is read strictly: a field of the wrong
// type makes the whole page unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/scope.hpp"

namespace velmora::library::exchange {

using journal::Scope;

// A JSON object, kept as it was parsed.
struct ObjectCodec {
    static bool read(record_codec::ValueReader& r, nlohmann::json& v) { return r.read_json_object(v); }
    static void write(record_codec::ValueWriter& w, const nlohmann::json& v) { w.write_json(v); }
};

struct FeedGroup {
    nlohmann::json value;
    nlohmann::json stamp;
    bool operator==(const FeedGroup&) const = default;
};

// An entry that is not an object reads as value null with stamp null.
FeedGroup feed_group_of(const nlohmann::json& entry);

inline nlohmann::json empty_object() { return nlohmann::json::object(); }

struct FeedRecord {
    std::string record_type;
    std::string record_id;
    std::string session_id;  // "" when absent
    std::int64_t record_revision = 0;
    nlohmann::json groups = nlohmann::json::object();
    std::optional<journal::laps::FeedLap> lap;
    bool operator==(const FeedRecord&) const = default;

    // The groups in ascending byte order of their names.
    std::vector<std::pair<std::string, FeedGroup>> sorted_groups() const;
};

constexpr auto describe_record(record_codec::Tag<FeedRecord>) {
    using namespace record_codec;
    return record("FeedRecord", required<&FeedRecord::record_type>("record_type"),
                  required<&FeedRecord::record_id>("record_id"), defaulted<&FeedRecord::session_id>("session_id"),
                  required<&FeedRecord::record_revision>("record_revision"),
                  defaulted_to<&FeedRecord::groups, &empty_object, ObjectCodec>("groups"), optional<&FeedRecord::lap>("lap"));
}

struct FeedTombstone {
    std::string session_id;
    std::optional<std::string> file_hash;
    std::string deleted_at;
    std::string purged_at;
    bool operator==(const FeedTombstone&) const = default;
};

constexpr auto describe_record(record_codec::Tag<FeedTombstone>) {
    using namespace record_codec;
    return record("FeedTombstone", required<&FeedTombstone::session_id>("session_id"),
                  optional<&FeedTombstone::file_hash>("file_hash"), required<&FeedTombstone::deleted_at>("deleted_at"),
                  required<&FeedTombstone::purged_at>("purged_at"));
}

struct FeedAlias {
    std::string session_id;
    std::string alias_of;
    bool removed = false;
    bool operator==(const FeedAlias&) const = default;
};

constexpr auto describe_record(record_codec::Tag<FeedAlias>) {
    using namespace record_codec;
    return record("FeedAlias", required<&FeedAlias::session_id>("session_id"),
                  required<&FeedAlias::alias_of>("alias_of"), defaulted<&FeedAlias::removed>("removed"));
}

struct FeedRecordTombstone {
    std::string record_type;
    std::string record_id;
    std::string deleted_at;
    std::string purged_at;
    bool operator==(const FeedRecordTombstone&) const = default;
};

constexpr auto describe_record(record_codec::Tag<FeedRecordTombstone>) {
    using namespace record_codec;
    return record("FeedRecordTombstone", required<&FeedRecordTombstone::record_type>("record_type"),
                  required<&FeedRecordTombstone::record_id>("record_id"),
                  required<&FeedRecordTombstone::deleted_at>("deleted_at"),
                  required<&FeedRecordTombstone::purged_at>("purged_at"));
}

struct PullPage {
    std::vector<FeedRecord> records;
    std::vector<FeedTombstone> tombstones;
    std::vector<FeedAlias> aliases;
    std::string horizon;
    std::optional<std::string> next_page;
    bool complete = false;
    std::optional<Scope> scope;  // not on the wire: the runner sets it
    bool operator==(const PullPage&) const = default;
};

constexpr auto describe_record(record_codec::Tag<PullPage>) {
    using namespace record_codec;
    return record("PullPage", defaulted<&PullPage::records>("records"),
                  defaulted<&PullPage::tombstones>("tombstones"), defaulted<&PullPage::aliases>("aliases"),
                  required<&PullPage::horizon>("horizon"), optional<&PullPage::next_page>("next_page"),
                  defaulted<&PullPage::complete>("complete"));
}

// The page from its text; a key seen twice in one object of the page's own fields is an error.
std::expected<PullPage, record_codec::Error> read_pull_page(std::string_view text);

}  // namespace velmora::library::exchange
