/*
 * Works out what choosing a video folder would mean: nothing, a bare change of the setting, or a
 * move of files by link or by copy. The plan command checks the path text and the pick, turns the
 * pick into the real target, reads any recorded move and hands all of it to the shared preparation
 * step, whose result it flattens into counts for the front end. Preparation reads the library in
 * short locked steps and does its disk work between them. Failures travel as finished sentences
 * for the user.
 */
#include "commands/video_folder/move_plan.hpp"

#include <limits>

#include <fmt/format.h>

#include "commands/library/import_files.hpp"
#include "commands/video/recordings.hpp"
#include "log/desktop_log.hpp"
#include "library/video/video_move_paths.hpp"
#include "library/video/video_move_plan.hpp"
#include "app/dev_folders.hpp"
#include "paths/folder_target.hpp"
#include "paths/path_text.hpp"
#include "paths/volumes.hpp"

namespace velmora::commands::video_folder {
namespace fs = std::filesystem;
namespace vm = ::velmora::library::video_move;
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::video_folder";
// Free space asked for on top of the plan's own bytes when files are copied.
constexpr std::uint64_t kSpareBytes = 1073741824;

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9); }

}  // namespace

// Several of these sentences promise that the videos stay in the old folder, so this fits only
// failures from before the switch is committed. Io and Library errors leave the switch and share
// the general sentence, which carries the error's own text.
std::string move_error_sentence(const vm::MoveError& error, const fs::path& old_dir, const fs::path& new_dir) {
    const std::string old_text = vm::display(old_dir);
    switch (error.kind) {
    case vm::MoveError::Kind::Nested:
        return "The new video folder cannot be inside the current video folder or hold it. Choose another folder.";
    case vm::MoveError::Kind::Taken:
        return fmt::format("{} already holds a file named {}. Choose an empty folder.", vm::display(new_dir),
                           vm::display(error.path));
    case vm::MoveError::Kind::Link:
        return fmt::format("The video folder holds a link ({}). Replace it with the files, then move.",
                           vm::display(error.path));
    case vm::MoveError::Kind::Stopped: return fmt::format("The move was stopped. The videos stay in {}.", old_text);
    case vm::MoveError::Kind::Mismatch:
        return fmt::format("The copy of {} did not match the original, so nothing moved. The videos stay in {}.",
                           vm::display(error.path), old_text);
    case vm::MoveError::Kind::Added:
        return fmt::format("A video was added during the move, so nothing moved. The videos stay in {}.", old_text);
    case vm::MoveError::Kind::Io:
    case vm::MoveError::Kind::Library: break;
    }
    return fmt::format("The videos could not be moved: {}. The videos stay in {}.", error.text(), old_text);
}

// A relative pick comes back unchanged and without a library read; prepare refuses such a path.
// For an absolute one the stored recording ids help decide which folder is meant, so the result
// can differ from the pick, and callers must go on with the result.
std::expected<fs::path, std::string> resolve_pick(app::AppLibrary& lib, const fs::path& picked) {
    if (!picked.is_absolute()) return picked;
    auto ids = with_library(lib, [](::velmora::library::Library& l) { return vm::read_recording_ids(l.connection()); });
    if (!ids) return std::unexpected(ids.error());
    if (!*ids) return std::unexpected(ids->error().text());
    fs::path folder = vm::video_folder_for_pick(picked, **ids);
    if (folder != picked)
        desktop_log::info(kTarget, "the picked folder gives another video folder", {{"picked", picked}, {"new_dir", folder}});
    return folder;
}

// Reads the record and the chapters under one lock, so that both describe the same state of the
// library.
std::expected<TargetState, std::string> TargetState::read(app::AppLibrary& lib) {
    auto state = with_library(lib, [](::velmora::library::Library& l) -> std::expected<TargetState, std::string> {
        auto record = vm::read_move_record(l.connection());
        if (!record) return std::unexpected(record.error().text());
        auto chapters = vm::read_chapter_paths(l.connection());
        if (!chapters) return std::unexpected(chapters.error().text());
        return TargetState{std::move(*record), std::move(*chapters)};
    });
    if (!state) return std::unexpected(state.error());
    // What is moved out is the inner result, which may still hold a read error; the check above
    // covers only an unavailable library.
    return std::move(*state);
}

// Must be called without the library lock, because it takes that lock itself several times, also
// from the probe's callbacks. The allowance goes to the planner: the plan command sets it when a
// recorded, unfinished copy names this target, while the move itself settles such a copy first and
// passes false.
std::expected<Prepared, std::string> prepare(app::AppLibrary& lib, const app::LibraryPaths& paths, const fs::path& target,
                                             bool allowance, const video::FreeBytes& free_bytes, const PrepareStep& step) {
    if (!target.is_absolute()) return std::unexpected(std::string(kFullPath));
    const fs::path current = paths.videos();
    if (vm::same_folder(current, target)) return Prepared{};
    // A target above the library is refused: with the library in /data/lib, neither /data nor
    // /data/lib can be chosen.
    if (vm::is_within(paths.library_dir, target) || vm::is_within(paths.database_path, target))
        return std::unexpected(std::string("The video folder cannot hold the library folder. Choose another folder."));
    // A configured folder is tested directly; without one, the answer comes from the library's own
    // reachability check.
    const bool reachable = paths.video_dir ? is_dir(*paths.video_dir)
                                           : static_cast<bool>(::velmora::commands::library::ensure_reachable(paths));
    // With the old folder out of reach there is nothing to plan from, so the result has an empty
    // plan and skips the probe and the space check.
    if (!reachable) return Prepared{Prepared::Kind::Switch, {}, Transfer::Copy};

    struct Reads {
        std::vector<vm::ChapterPath> chapters;
        std::vector<std::string> ids;
    };
    // Both lists come from one locked read, and the lock is released before the planner runs.
    auto reads = with_library(lib, [](::velmora::library::Library& l) -> std::expected<Reads, std::string> {
        auto chapters = vm::read_chapter_paths(l.connection());
        if (!chapters) return std::unexpected(chapters.error().text());
        auto ids = vm::read_recording_ids(l.connection());
        if (!ids) return std::unexpected(ids.error().text());
        return Reads{std::move(*chapters), std::move(*ids)};
    });
    if (!reads) return std::unexpected(reads.error());
    if (!*reads) return std::unexpected(reads->error());

    auto plan = vm::plan_video_move((*reads)->chapters, (*reads)->ids, current, target, allowance);
    if (!plan) return std::unexpected(move_error_sentence(plan.error(), current, target));
    // The probe is noted in the library while it stands, so that the start removes what a
    // kill leaves of it; a probe that cannot be noted is not made.
    vm::LinkProbeBook book;
    // True needs both an available library and a successful write; either failure answers false.
    book.note = [&lib](const vm::LinkProbe& probe) {
        auto noted = with_library(lib, [&](::velmora::library::Library& l) { return vm::note_link_probe(l.connection(), probe); });
        return noted && *noted;
    };
    // A note that cannot be removed is only logged and does not fail the preparation.
    book.forget = [&lib](const vm::LinkProbe& probe) {
        auto forgotten =
            with_library(lib, [&](::velmora::library::Library& l) { return vm::forget_link_probe(l.connection(), probe); });
        if (!forgotten || !*forgotten)
            desktop_log::warn(kTarget, "could not forget a link probe; the next start looks for it",
                              {{"probe", probe.path}, {"error", !forgotten ? forgotten.error() : forgotten->error().text()}});
    };
    if (step) book.standing = [&step] { step("probed"); };
    // Whether links can be used is found by trying on the disk, not by comparing drive names.
    const Transfer transfer = vm::links_work(*plan, book) ? Transfer::Link : Transfer::Copy;
    // Links take no second copy of the data, so only a copy with bytes to write needs the space
    // check.
    if (plan->bytes > 0 && transfer == Transfer::Copy) {
        // The target may not exist yet, so the drive is asked through the closest folder above it
        // that does.
        auto free = free_bytes(paths::nearest_existing_ancestor(target));
        if (!free) return std::unexpected(free.error());
        // The sum is capped instead of wrapping, since a wrapped sum would be small and pass the
        // check. A plan of 5000000000 bytes needs 6073741824, shown as "6.1 GB".
        const std::uint64_t needed = plan->bytes > std::numeric_limits<std::uint64_t>::max() - kSpareBytes
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : plan->bytes + kSpareBytes;
        if (*free < needed) {
            desktop_log::warn(kTarget, "refused a video move: not enough free space",
                              {{"old_dir", current}, {"new_dir", target}, {"needed", needed}, {"free", *free}});
            return std::unexpected(fmt::format("The move needs {} free on the drive of {}, and {} is free.",
                                               gigabytes(needed), vm::display(target), gigabytes(*free)));
        }
    }
    return Prepared{Prepared::Kind::Move, std::move(*plan), transfer};
}

nlohmann::ordered_json VideoMovePlan::to_value() const {
    nlohmann::ordered_json v;
    v["kind"] = kind;
    v["from"] = from;
    v["target"] = target;
    v["videos"] = videos;
    v["files"] = files;
    v["total_bytes"] = total_bytes;
    v["same_drive"] = same_drive;
    return v;
}

// Answers what the change would do without reserving anything; the change itself runs its own
// checks again, because files, space and the library may differ by then.
std::expected<VideoMovePlan, std::string> plan_video_move(app::AppLibrary& lib, app::AppPaths& app_paths,
                                                          app::LibraryActivity& activity,
                                                          const app::BuildVariant& variant, std::string_view path,
                                                          const video::FreeBytes& free_bytes) {
    if (auto text = paths::check_path_text(path); !text) return std::unexpected(text.error());
    const fs::path picked = paths::normal_folder(path);
    // The pick is tested against the current folder before the library is touched; the folder it
    // resolves to gets its own check further down.
    if (auto admitted = app::check_folder_change(variant.dev, app_paths.snapshot().videos(), picked); !admitted)
        return std::unexpected(admitted.error());
    // Admitted for the length of the check only: dropped at the end of the command.
    auto admission = app::AdmittedFolder::admit(variant.dev, picked);
    if (activity.moving()) return std::unexpected(std::string(kMovingText));
    auto target = resolve_pick(lib, picked);
    if (!target) return std::unexpected(target.error());
    if (auto folder = paths::check_target_folder(*target); !folder) return std::unexpected(folder.error());
    const app::LibraryPaths snapshot = app_paths.snapshot();
    // Starts as the complete answer for an unchanged folder, with zero counts, so the cases below
    // only fill in what differs.
    VideoMovePlan answer{"same", vm::display(snapshot.videos()), vm::display(*target)};
    auto state = TargetState::read(lib);
    if (!state) return std::unexpected(state.error());
    // Files left by an unfinished copy to this same target are expected there; a record for
    // another folder or in another phase gives no allowance.
    const bool allowance = state->record && state->record->is(vm::kPhaseCopying, *target);
    auto prepared = prepare(lib, snapshot, *target, allowance, free_bytes);
    if (!prepared) return std::unexpected(prepared.error());
    switch (prepared->kind) {
    case Prepared::Kind::Same: break;
    case Prepared::Kind::Switch: answer.kind = "switch"; break;
    case Prepared::Kind::Move:
        answer.kind = "move";
        answer.videos = prepared->plan.videos;
        answer.files = prepared->plan.files.size();
        answer.total_bytes = prepared->plan.bytes;
        // Tells that the files can be linked, so false may also mean a drive on which links do not
        // work.
        answer.same_drive = prepared->transfer == Transfer::Link;
        break;
    }
    return answer;
}

}  // namespace velmora::commands::video_folder
