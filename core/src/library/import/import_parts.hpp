#pragma once
// What a session import leaves in the sessions folder when it is killed while it copies: the
// part file "{12 hex digits}_{name}.part" that the copy is written to before its rename.
// Nothing else writes that form there, and a session never names it, so at start-up it goes.
#include <filesystem>
#include <string_view>
#include <vector>

#include "library/store/db.hpp"

namespace velmora::library::import {

// True for the form of an import's part file name.
bool is_import_part_name(std::string_view name);

// Removes the import part files directly inside `sessions_dir` that no session names and the
// file rule allows; answers their paths. A folder that does not exist holds none; one that
// cannot be listed is an I/O error.
db::Result<std::vector<std::filesystem::path>> remove_import_parts(db::Connection& conn,
                                                                   const std::filesystem::path& sessions_dir);

}  // namespace velmora::library::import
