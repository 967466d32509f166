#pragma once
// The set-up sheet screen: the tyre makes it offers, the account's own set-up fields, and the
// sheet of one session, read and saved. A save journals one edit per changed set-up group, all
// in one transaction. The driver weight on a sheet is a body value of the session's driver:
// hidden where it may not be shown, and kept unchanged while a refusal is in force.
#include <string_view>

#include "library/store/db.hpp"
#include "seam/reply.hpp"

namespace velmora::seam::setup {

Reply tire_makes(library::db::Connection& conn);
Reply choose_tire_make(library::db::Connection& conn, std::string_view body);
Reply setup_fields(library::db::Connection& conn);
Reply session_setup(library::db::Connection& conn, std::string_view session_id);
Reply save_session_setup(library::db::Connection& conn, std::string_view session_id, std::string_view body);

}  // namespace velmora::seam::setup
