#pragma once
// Brings the stored time anchors of sessions (GPS start, time base, sync fidelity) up to the
// program's anchor rule once: every live XRK or XRZ session's stored file is read again and
// its anchor rewritten where the file's GPS start moved by more than a second. The library
// lock is taken only for each short database step, never while a file is read or parsed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "library/store/db.hpp"

namespace velmora::library {
class Library;
}

namespace velmora::library::reanchor {

inline constexpr std::uint32_t kAnchorRuleVersion = 1;

struct Current {};
struct LibraryUnreachable {};
struct Checked {
    std::uint64_t scanned = 0;
    std::uint64_t reanchored = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t skipped = 0;
    bool operator==(const Checked&) const = default;
};
using AnchorPassOutcome = std::variant<Current, LibraryUnreachable, Checked>;

// Runs one step with the library locked; a poisoned lock answers the schema error "the
// library lock is poisoned".
using WithLibrary = std::function<db::Result<void>(const std::function<db::Result<void>(Library&)>& step)>;

// The stored version text as the pass reads it: an unsigned 32-bit decimal after trimming
// white space, one leading "+" allowed; anything else counts as 0.
std::uint32_t read_rule_version(const std::optional<std::string>& stored);

struct Candidate {
    std::string id;
    std::string file_path;
    std::string file_type;
    std::optional<std::string> gps_start_utc;
};

struct NewAnchor {
    std::string gps_start_utc;
    std::string time_base_provenance;
    std::string time_sync_fidelity;
};
struct Unchanged {};
struct Skipped {
    enum class Reason { NotReadable, DoesNotInflate, NotChunked, DoesNotParse, NoGpsTime };
    Reason reason;
    std::string error;
};
using FileAnchor = std::variant<Unchanged, Skipped, NewAnchor>;

// Reads one candidate's file and decides; no library access.
FileAnchor anchor_from_file(const Candidate& candidate);

db::Result<AnchorPassOutcome> run_anchor_rule_pass_shared(const WithLibrary& with_library,
                                                          const std::filesystem::path& library_dir);

}  // namespace velmora::library::reanchor
