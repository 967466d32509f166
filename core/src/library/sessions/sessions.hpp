#pragma once
// The one query that lists the library's live sessions with everything a list shows: names,
// dates, track, lap count, best laps and the driver and kart profile chosen by account scope;
// the desktop's lighter rows with each session's video state; the hash lookup every import
// path runs first; and the racing laps' channels that the dashboard's peaks read.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/store/db.hpp"
#include "session/session_detail.hpp"
#include "formats/telemetry_pack.hpp"
#include "base/uuid.hpp"

namespace velmora::library::sessions {

struct BestRacingLap {
    std::string lap_id;
    std::int64_t lap_time_ms = 0;
    bool operator==(const BestRacingLap&) const = default;
};

// One live session; optional fields are none where the column is NULL.
struct SessionListRow {
    std::string id;
    std::string name;
    std::string session_date;
    std::string created_at;
    std::string track_name;                 // the session's own
    std::optional<std::string> linked_track_name;
    std::optional<std::string> track_id;
    std::optional<std::string> pilot;
    std::optional<std::string> device_id;
    std::optional<std::string> driver_id;
    std::string sync_state;
    std::optional<std::string> cloud_id;
    std::string file_type;
    std::optional<std::string> weather;
    std::optional<std::string> kart_profile_id;  // none when the chosen profile is deleted
    std::optional<std::string> session_type;
    std::string import_status;
    std::optional<std::string> import_error;
    bool archived = false;
    std::optional<nlohmann::json> metadata;  // none also when RowOptions::metadata_value is off
    session_detail::MetadataFields metadata_fields;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;  // the flagged best lap's time
    // The fastest valid racing lap with a positive time, the lower lap number on a tie.
    std::optional<BestRacingLap> best_racing_lap;
    std::optional<std::string> session_class;
    std::optional<std::string> driver_name;
    std::optional<std::string> driver_short_name;
    std::optional<std::string> kart_profile_name;
    std::optional<std::string> track_short_name;
    std::optional<std::string> track_city;
    std::optional<std::string> label;
    bool operator==(const SessionListRow&) const = default;
};

struct RowOptions {
    // Without them lap_count, best_lap_ms and best_racing_lap stay empty; a caller that
    // needs them for a few rows only reads them with lap_facts or lap_facts_of.
    bool lap_facts = true;
    // Without it only metadata_fields are taken from the metadata (which is checked all the same).
    bool metadata_value = true;
    // Without it the rows come in no particular order, for callers that sort them themselves.
    bool ordered = true;
};

// Every live session (archived ones included), newest session_date first, then newest
// created_at. A row that does not read, metadata that is not JSON included, fails the call
// with its conversion error.
db::Result<std::vector<SessionListRow>> all_session_rows(db::Connection& conn, RowOptions options = {});
// The same rows handed over one by one, in the same order.
db::Result<void> for_each_session_row(db::Connection& conn, RowOptions options,
                                      const std::function<void(SessionListRow&)>& take);

// Keeps copies of texts in large blocks that never move, so that reading every session of a
// large library makes a few allocations rather than a dozen per row.
class TextStore {
public:
    std::string_view keep(std::string_view text);
    std::optional<std::string_view> keep(const std::optional<std::string>& text) {
        if (!text) return std::nullopt;
        return keep(std::string_view(*text));
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// A SessionListRow whose texts live in a TextStore; the metadata is always read as its fields.
struct SessionListRowView {
    struct Metadata {
        std::optional<std::string_view> time, vehicle, racer;
        std::optional<double> duration_s;
        std::optional<std::uint32_t> sample_rate;
    };
    std::string_view id, name, session_date, created_at, track_name;
    std::optional<std::string_view> linked_track_name, track_id, pilot, device_id, driver_id;
    std::string_view sync_state;
    std::optional<std::string_view> cloud_id;
    std::string_view file_type;
    std::optional<std::string_view> weather, kart_profile_id, session_type;
    std::string_view import_status;
    std::optional<std::string_view> import_error;
    bool archived = false;
    Metadata metadata_fields;
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;
    std::optional<std::string_view> best_racing_lap_id;  // with the time, or neither
    std::int64_t best_racing_lap_ms = 0;
    std::optional<std::string_view> session_class, driver_name, driver_short_name, kart_profile_name,
        track_short_name, track_city, label;

    // The row as for_each_session_row gives it with RowOptions::metadata_value off.
    SessionListRow to_row() const;
};

// for_each_session_row with the texts kept in `store`, and the same failures; the
// metadata_value option is not taken.
db::Result<void> for_each_session_row_view(db::Connection& conn, RowOptions options, TextStore& store,
                                           const std::function<void(SessionListRowView&)>& take);

// The same, unordered and without lap facts, for the sessions whose rowid lies in
// [rowid_from, rowid_to) (the part of a list that one reader connection reads), each with its
// rowid, its texts left in the engine's own cells: they are valid only while `look` runs, so a
// caller that keeps a few of many rows copies only those.
db::Result<void> glance_session_rows_in(db::Connection& conn, std::int64_t rowid_from, std::int64_t rowid_to,
                                       const std::function<void(const SessionListRowView&, std::int64_t rowid)>& look);
// The same for the sessions whose rowid is one of `rowids` (a page), in any order.
db::Result<void> glance_session_rows_of(db::Connection& conn, std::span<const std::int64_t> rowids,
                                       const std::function<void(const SessionListRowView&, std::int64_t rowid)>& look);

// What a list's filter and order look at of a session beyond its id, session_date, created_at,
// pilot, driver_id and archived flag: its own track_name, track_id, weather, session_type, class
// and device_id; the linked track's name and short name, the linked driver's name, the kart
// profile's name, the metadata's fields.
struct KeyNeeds {
    bool track_name = false;
    bool track_id = false;
    bool weather = false;
    bool session_type = false;
    bool session_class = false;
    bool device_id = false;
    bool track = false;
    bool driver = false;
    bool kart_profile = false;
    bool metadata = false;
    // Whether the rest is vouched for (that the whole row would read it). A caller that knows
    // every row was vouched for at the library's present state leaves it out, and the columns
    // nothing looks at are then not read at all.
    bool vouch = true;
    bool operator==(const KeyNeeds&) const = default;
};

// The sessions whose rowid lies in [rowid_from, rowid_to), unordered, as glance_session_rows_in
// gives them, but with only what a list's filter and order may look at: id, session_date,
// created_at, pilot, driver_id and archived always, and of the rest only what `needs` names
// (every other field stays empty). The call fails wherever glance_session_rows_in would: a row
// is answered only when its whole row would read (of the rest, only with `needs.vouch`); the texts of the tracks, drivers and kart
// profiles that are not joined are the caller's to vouch for (see joined_texts_read). Its error
// then is not necessarily the one the whole row would give. The sessions of the range that are
// in the trash go to `trashed` instead, with their created_at, pilot and driver_id as the short
// names' seeds read them (that read fails the call where theirs would).
using TrashedSeed = std::function<void(std::int64_t rowid, std::optional<std::string_view> created_at,
                                       std::optional<std::string_view> pilot, std::optional<std::string_view> driver_id)>;
// The names the key statement would join in, chosen once for each row of the small tables
// rather than once for each session: the tracks' names and short names by id, and the names of
// the drivers and (not deleted) kart profiles by id as a session without a cloud id chooses
// them (for such a session the choice depends on the id alone). An id not there names no row.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
struct JoinedNames {
    TextMap<std::pair<std::optional<std::string>, std::optional<std::string>>> tracks;
    TextMap<std::optional<std::string>> drivers, kart_profiles;
};
// Only the tables `needs` joins are read.
db::Result<JoinedNames> joined_names(db::Connection& conn, KeyNeeds needs);

// The sessions whose rowid lies in [rowid_from, rowid_to) as glance_session_rows_in would give
// them, with only the keys a list looks at (see above). With `names` (from joined_names for the
// same needs, in the same state of the library), the tracks are not joined and the sessions
// without a cloud id are not joined to their driver and kart profile: those come from `names`.
db::Result<void> glance_session_keys_in(db::Connection& conn, std::int64_t rowid_from, std::int64_t rowid_to,
                                       KeyNeeds needs,
                                       const std::function<void(const SessionListRowView&, std::int64_t rowid)>& look,
                                       const TrashedSeed& trashed, const JoinedNames* names = nullptr);

// Whether every text a session row takes from the tracks, drivers and kart profiles reads (is
// text or NULL) in every row of those tables, linked to a live session or not.
db::Result<bool> joined_texts_read(db::Connection& conn);

// True only when the general reader surely takes `text` as JSON, without parsing it into values:
// RFC 8259 JSON in UTF-8 at most 128 levels deep whose texts hold no escape and whose numbers
// no exponent. False says nothing (the text may still read).
bool surely_json(std::string_view text);

// The "vehicle" and "racer" of metadata that is one object whose names and texts are plain (no
// escapes) and whose other values are numbers, true, false, null or nested objects and arrays, as
// their bytes, each none when missing or not a text; false, with both left as they were, for any
// other text. For a text the reader takes, they are the reader's fields; the scan itself checks
// neither the UTF-8 of the texts, nor the range of the numbers, nor the nested values.
bool flat_vehicle_and_racer(std::string_view text, std::optional<std::string_view>& vehicle,
                            std::optional<std::string_view>& racer);

struct LapFacts {
    std::int64_t lap_count = 0;
    std::optional<std::int64_t> best_lap_ms;
    std::optional<BestRacingLap> best_racing_lap;
    bool operator==(const LapFacts&) const = default;
};
// The lap columns of the row of one session, as all_session_rows reads them.
db::Result<LapFacts> lap_facts(db::Connection& conn, std::string_view session_id);
// The lap facts of each of these sessions, in their order, each as lap_facts answers it, from
// one statement for every 512 sessions.
std::vector<db::Result<LapFacts>> lap_facts_of(db::Connection& conn, std::span<const std::string_view> session_ids);

// The live session whose file has this hash; sessions in the trash never count.
db::Result<std::optional<Uuid>> existing_session_for_hash(db::Connection& conn, std::string_view file_hash);

// One entry of the desktop's list.
struct SessionRow {
    std::optional<std::int64_t> best_lap_ms;
    std::string id;
    std::string name;
    std::string session_date;
    std::string track_name;
    std::string sync_state;
    std::string video_state;          // "none", "partial", "full"
    std::optional<std::string> time;  // the metadata's "time" text
    std::optional<std::string> track_short_name;
    std::optional<std::string> pilot;
    std::optional<std::string> cloud_id;
    std::optional<std::string> device_id;
    std::int64_t lap_count = 0;
    bool operator==(const SessionRow&) const = default;
};

// The rows of all_session_rows with each session's video state, in the same order.
db::Result<std::vector<SessionRow>> list_sessions(db::Connection& conn);

// The packed channels the dashboard's peaks read, of the session's racing laps.
db::Result<std::vector<telemetry_pack::LapChannels>> racing_lap_channels(db::Connection& conn,
                                                                         std::string_view session_id);

}  // namespace velmora::library::sessions
