#pragma once
// What a session import leaves in the sessions folder when it is killed: while it copies, the
// part file "{12 hex digits}_{name}.part" that the copy is written to before its rename; after
// the rename and before its transaction commits, the copy "{12 hex digits}_{name}" itself,
// whose 12 digits begin the SHA-256 of its bytes. A copy proves itself by its hash; a part
// file is incomplete and cannot, so the import records each part file in the folder before it
// makes it, and the start-up removes only the part files that record names.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::import {

// True for the form of an import's part file name.
bool is_import_part_name(std::string_view name);
// True for the form of an import's copy: twelve lower-case hex digits, "_" and a name that is
// not a part file's.
bool is_import_copy_name(std::string_view name);

// The record of the part files that imports are making, in the sessions folder.
inline constexpr std::string_view kPartRecordName = ".velmora-import-parts.json";

// Adds the name of `part` (a file directly in its folder, not made yet) to the record in that
// folder, on the disk when it returns: a kill from then on leaves a part file the next start
// knows as an import's own. The caller holds the library lock, which keeps imports apart.
std::expected<void, std::error_code> record_part(const std::filesystem::path& part);
// Takes the name out of the record once the part file is gone, renamed into the copy that the
// import committed or removed; nothing while it is still there. The record goes with its last
// name. A failure only leaves a name whose file is gone.
void forget_part(const std::filesystem::path& part);

// Removes the part files directly inside `sessions_dir` that the record names, that no
// session names and that the file rule allows; answers their paths. A file of that form that
// the record does not name is the user's and stays. The record keeps only the names whose
// files could not be removed. A temporary of the record that a kill left goes as well. A folder
// that does not exist holds none.
db::Result<std::vector<std::filesystem::path>> remove_import_parts(db::Connection& conn,
                                                                   const std::filesystem::path& sessions_dir);

// The same for the import copies that no session names (by its path or another path to the
// same file): only a copy whose bytes hash to the digits of its name goes, so a file of the
// user's that merely looks like one stays.
db::Result<std::vector<std::filesystem::path>> remove_unnamed_copies(db::Connection& conn,
                                                                     const std::filesystem::path& sessions_dir);

}  // namespace velmora::library::import
