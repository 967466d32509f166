#pragma once
// Journal rows written straight into "sync_journal", for tests that need a row in a state the
// journal itself only reaches after a push (sent, bound, with a base of another scope, with an
// unreadable column), and the SQL columns read back as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"

namespace velmora::test_support {

struct JournalRow {
    std::string edit_id{};
    std::optional<std::string> session_id{};
    std::string record_type = "session";
    std::optional<std::string> record_id{};
    std::string group = "label";
    std::string value = "\"x\"";
    std::string evidence = R"({"wall_ms":1000,"monotonic_ms":null,"boot_id":null,"measurement":null})";
    std::optional<std::string> base{};
    std::optional<std::string> delete_base{};
    std::optional<library::journal::Scope> scope{};
    std::optional<std::string> sent_evidence{};
    std::optional<std::string> sent_base_stamp{};
    std::optional<std::string> lap{};
    std::string created_at = "1970-01-01T00:00:01.000Z";
};

// Inserts the row and answers its seq.
std::int64_t insert_journal_row(library::db::Connection& conn, const JournalRow& row);

// The column of the edit as text, "NULL" for SQL NULL, "<no row>" without the edit.
std::string journal_column(library::db::Connection& conn, std::string_view column, std::string_view edit_id);

// A version-7 edit id whose order follows `n`.
std::string edit_id_n(std::int64_t n);

}  // namespace velmora::test_support
