/*
 * Registers the commands that store and look up pictures and frames, and the one that takes a
 * video off the disk. Handlers take their shell objects and arguments first, test whether the work
 * may go ahead, and then hand it to the functions that touch files and rows. save_picture and
 * remove_video work on library rows under the library lock, while save_frame and remove_video also
 * begin a write on the shared LibraryActivity before they look up any folder. Failures go back to
 * the caller as text.
 */
#include "commands/video/picture_rows.hpp"

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/shared_values.hpp"
#include "commands/library/import_files.hpp"
#include "commands/common/take.hpp"
#include "commands/video/pictures.hpp"
#include "commands/video/start_finish_pictures.hpp"
#include "commands/video/video_rows.hpp"
#include "log/desktop_log.hpp"

namespace velmora::commands::video {
namespace fs = std::filesystem;
namespace {

using app::CommandResult;
using app::Invocation;
using OJ = nlohmann::ordered_json;
constexpr std::string_view kTarget = "velmora_desktop::commands::video";

// The library is tested before the video folder, so when both are out of reach the caller reads
// the library's error. The path returned comes from the snapshot that was tested, not from a newer
// one.
std::expected<fs::path, std::string> reachable_videos(const app::LibraryPaths& snapshot) {
    if (auto ok = ::velmora::commands::library::ensure_reachable(snapshot); !ok) return std::unexpected(ok.error());
    if (auto ok = ensure_videos_reachable(snapshot); !ok) return std::unexpected(ok.error());
    return snapshot.videos();
}

}  // namespace

void add_picture_commands(app::Dispatcher& d) {
    // Without a sessionId the picture becomes the recording's beginning picture; with one,
    // check_picture_target also demands a link between recording and session.
    d.add("save_picture", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(pictures, inv.shell<app::VideoPictures>("pictures"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(session_id, inv.arg<std::optional<std::string>>("sessionId"));
        VELMORA_TAKE(jpeg, inv.arg<std::vector<std::uint8_t>>("jpeg"));
        if (!pictures->usable) return std::unexpected(std::string("The folder of the video pictures is not available."));
        // Held to the end, file work included, so the link checked cannot change before the write.
        auto guard = lib->lock();
        // Two cases end here: the lock gave no guard, or the guard holds no library. The triple
        // dereference below relies on both tests.
        if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
        if (auto ok = check_picture_target(***guard, recording_id, session_id); !ok) return std::unexpected(ok.error());
        auto url = save_picture_impl(pictures->folder, recording_id, session_id, jpeg);
        if (!url) return std::unexpected(url.error());
        return *url;
    });

    // Takes no library lock, since save_frame_impl reads no rows: it needs only the id, the time
    // and the video folder.
    d.add("save_frame", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(t_ms, inv.arg<std::uint64_t>("tMs"));
        VELMORA_TAKE(jpeg, inv.arg<std::vector<std::uint8_t>>("jpeg"));
        // Held in a local until the handler returns, so it outlives the file write.
        auto write = activity->begin_write();
        if (!write) return std::unexpected(write.error().text());
        VELMORA_TAKE(videos, reachable_videos(paths->snapshot()));
        auto url = save_frame_impl(videos, recording_id, t_ms, jpeg);
        if (!url) return std::unexpected(url.error());
        return *url;
    });

    // The answer has one entry per requested time, in the order asked, with null where neither
    // folder has the frame. Reachability is not tested first, so an absent folder gives nulls and
    // not an error.
    d.add("frame_urls", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(times, inv.arg<std::vector<std::uint64_t>>("timesMs"));
        // A second folder to look in exists only when the build variant has its dev part and that
        // part names one.
        const std::optional<fs::path> second = variant->dev ? variant->dev->shared_video_dir : std::nullopt;
        OJ list = OJ::array();
        for (const auto& url : frame_urls_in(paths->snapshot().videos(), second, recording_id, times))
            list.push_back(url ? OJ(*url) : OJ(nullptr));
        return list;
    });

    d.add("video_pictures", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(pictures, inv.shell<app::VideoPictures>("pictures"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(variant, inv.shell<app::BuildVariant>("variant"));
        VELMORA_TAKE(ids, inv.arg<std::vector<std::string>>("recordingIds"));
        const std::optional<fs::path> second = variant->dev ? variant->dev->shared_video_dir : std::nullopt;
        return video_pictures(*lib, paths->snapshot(), *pictures, second, ids);
    });

    // With forget the record goes too and the answer is null; without it the rows stay and the
    // updated summary is returned.
    d.add("remove_video", [](Invocation& inv) -> CommandResult {
        VELMORA_TAKE(pictures, inv.shell<app::VideoPictures>("pictures"));
        VELMORA_TAKE(lib, inv.shell<app::AppLibrary>("lib"));
        VELMORA_TAKE(paths, inv.shell<app::AppPaths>("paths"));
        VELMORA_TAKE(activity, inv.shell<app::LibraryActivity>("activity"));
        VELMORA_TAKE(recording_id, inv.arg<std::string>("recordingId"));
        VELMORA_TAKE(forget, inv.arg<bool>("forget"));
        auto write = activity->begin_write();
        if (!write) return std::unexpected(write.error().text());
        const app::LibraryPaths snapshot = paths->snapshot();
        // Three layers: the outer optional is empty until a removal was tried, the expected
        // carries its error, and the inner optional is empty when the record was deleted.
        std::optional<std::expected<std::optional<RecordingSummary>, std::string>> removed;
        // The lock is let go at the end of this block, so the branch below can take it again. An
        // unknown recording also falls through to that branch.
        if (forget) {
            auto guard = lib->lock();
            if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
            auto& l = ***guard;
            auto rec = ::velmora::library::video::recording(l.connection(), recording_id);
            if (!rec) return std::unexpected(library_error_text(rec.error()));
            auto chapters = ::velmora::library::video::chapters(l.connection(), recording_id);
            if (!chapters) return std::unexpected(library_error_text(chapters.error()));
            bool has_files = false;
            for (const auto& c : *chapters) has_files = has_files || c.on_disk || c.library_path.has_value();
            // Nothing to take off the disk: no drive needs to be there.
            if (*rec && !has_files) removed = remove_video_impl(l, recording_id, snapshot.videos(), forget);
        }
        // Reachability is tested before locking. Rows may change between the two locks, which is
        // why remove_video_impl reads them afresh.
        if (!removed) {
            VELMORA_TAKE(videos, reachable_videos(snapshot));
            auto guard = lib->lock();
            if (!guard || !**guard) return std::unexpected(std::string(kLibraryNotAvailable));
            removed = remove_video_impl(***guard, recording_id, videos, forget);
        }
        if (!*removed) return std::unexpected(removed->error());
        // Reached only after the removal succeeded. A failure here is logged and not returned,
        // because the video itself is already gone.
        if (forget && pictures->usable) {
            if (auto gone = remove_pictures_impl(pictures->folder, recording_id, std::nullopt); !gone)
                desktop_log::warn(kTarget, "the pictures of a forgotten video were not removed",
                                  {{"recording", recording_id}, {"error", gone.error()}});
        }
        if (!**removed) return nullptr;
        return (**removed)->to_value();
    });
}

}  // namespace velmora::commands::video
