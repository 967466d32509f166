#pragma once
// What a session import leaves in the sessions folder when it is killed: while it copies, the
// part file "{12 hex digits}_{name}.part" that the copy is written to before its rename; after
// the rename and before its transaction commits, the copy "{12 hex digits}_{name}" itself,
// whose 12 digits begin the SHA-256 of its bytes. Nothing else writes those forms there, and
// no session names either, so at start-up they go.
#include <filesystem>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::import {

// True for the form of an import's part file name.
bool is_import_part_name(std::string_view name);
// True for the form of an import's copy: twelve lower-case hex digits, "_" and a name that is
// not a part file's.
bool is_import_copy_name(std::string_view name);

// Removes the import part files directly inside `sessions_dir` that no session names and the
// file rule allows; answers their paths. A folder that does not exist holds none; one that
// cannot be listed is an I/O error.
db::Result<std::vector<std::filesystem::path>> remove_import_parts(db::Connection& conn,
                                                                   const std::filesystem::path& sessions_dir);

// The same for the import copies that no session names (by its path or another path to the
// same file): only a copy whose bytes hash to the digits of its name goes, so a file of the
// user's that merely looks like one stays.
db::Result<std::vector<std::filesystem::path>> remove_unnamed_copies(db::Connection& conn,
                                                                     const std::filesystem::path& sessions_dir);

}  // namespace velmora::library::import
