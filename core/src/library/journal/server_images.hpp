#pragma once
// Server images: this computer's copy of the last value the cloud reported for one group of
// one cloud record, with the cloud's stamp of it and the record's revision then; and the
// stamps that tell which side wrote a value.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::library::journal {

struct ServerImage {
    nlohmann::json value;  // a stored text that does not parse reads as null
    nlohmann::json stamp;  // NULL or a text that does not parse reads as null
    std::int64_t record_revision = 0;
};

// "lap_role:{lap id}" is imaged as "lap_role"; every other name is its own image name.
std::string_view image_group_name(std::string_view group);

db::Result<std::optional<ServerImage>> server_image(db::Connection& conn, const Scope& scope,
                                                    std::string_view record_type, std::string_view record_id,
                                                    std::string_view group);

// Every image of one record, by group name: one read in place of one for each group.
db::Result<std::map<std::string, ServerImage, std::less<>>> record_images(db::Connection& conn, const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id);

// The values alone of every image of one record, by group name (a stored text that does not
// parse reads as null), for readers that have no use for the stamps.
db::Result<std::map<std::string, nlohmann::json, std::less<>>> record_image_values(db::Connection& conn,
                                                                                   const Scope& scope,
                                                                                   std::string_view record_type,
                                                                                   std::string_view record_id);

// Stores the image unless one of a higher revision is stored (an equal revision replaces it)
// and raises the record's known revision; answers whether the image row changed (the same
// image as the stored one, in value, stamp, revision and session, leaves the row as it is).
db::Result<bool> store_server_image(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                    std::string_view record_id, std::optional<std::string_view> session_cloud_id,
                                    std::string_view group, const nlohmann::json& value, const nlohmann::json& stamp,
                                    std::int64_t record_revision);

// One group's image as the cloud reported it, for a write of several groups at once.
struct GroupImage {
    std::string_view group;
    const nlohmann::json& value;
    const nlohmann::json& stamp;
};

// The same for several groups of one record, all of one revision, in one write of the images
// and one of the revision; nothing is written for no groups.
db::Result<void> store_server_images(db::Connection& conn, const Scope& scope, std::string_view record_type,
                                     std::string_view record_id, std::optional<std::string_view> session_cloud_id,
                                     std::span<const GroupImage> groups, std::int64_t record_revision);

// The images of one record of a page, for store_page_images.
struct RecordImagesOfPage {
    std::string_view record_type;
    std::string_view record_id;
    std::optional<std::string_view> session_cloud_id;
    std::span<const GroupImage> groups;
    std::int64_t record_revision = 0;
};

// store_server_images for several records at once, in multi-row statements of the images and of
// the revisions, in the records' order. The records' keys must differ: each row is written as
// if it were its record's own statement, which two rows of one key in one statement are not.
db::Result<void> store_page_images(db::Connection& conn, const Scope& scope, std::span<const RecordImagesOfPage> records);

// A stamp names a real edit: an "edit_id" that is a UUID other than nil, and an "edit_device"
// other than "unknown".
bool stamp_is_known(const nlohmann::json& stamp);

inline constexpr std::string_view kSourceThisMac = "this_mac";
inline constexpr std::string_view kSourceWeb = "web";
inline constexpr std::string_view kSourceOtherDevice = "other_device";
inline constexpr std::string_view kSourceCloud = "cloud";

// "this_mac" for this computer's device id, "web", else "other_device".
std::string_view stamp_source(const nlohmann::json& stamp, std::string_view device_id);
// The stamp's "edit_time" text when the stamp is known.
std::optional<std::string> stamp_edit_time(const nlohmann::json& stamp);

// One side of a conflict or history line.
struct Side {
    std::string source;  // "this_mac", "web", "other_device" or "cloud"
    std::optional<std::string> time;
    nlohmann::json value;
    bool operator==(const Side&) const = default;
};

// An object stamp that names no edit is the cloud's own value; otherwise the stamp's source
// and its edit time.
Side side_of_stamp(const nlohmann::json& value, const nlohmann::json& stamp, std::string_view device_id);

// Whether a journal edit of exactly that group of the session still waits.
db::Result<bool> has_pending(db::Connection& conn, std::string_view session_id, std::string_view group);

}  // namespace velmora::library::journal
