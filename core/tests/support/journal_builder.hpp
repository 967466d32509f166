#pragma once
// Rows of a version-35 library as the journal's tests and benchmarks need them: sessions,
// laps with their sample times, tracks, drivers, kart profiles and aliases. Failures throw
// std::runtime_error: a builder that cannot build is a broken test.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/journal/scope.hpp"
#include "library/store/db.hpp"
#include "library/store/library.hpp"
#include "support/library_builder.hpp"

namespace velmora::test_support {

// A library in a temporary folder, opened at the latest version; reopen() closes and opens
// the same file again.
class TempLibrary {
public:
    TempLibrary() { reopen(); }
    void reopen();
    library::Library& library() { return *lib_; }
    library::db::Connection& conn() { return lib_->connection(); }
    std::filesystem::path path() const { return dir_ / "library.sqlite"; }

private:
    TempDir dir_;
    std::optional<library::Library> lib_;
};

struct SessionRow {
    std::string id;  // a fresh UUID when empty
    std::optional<std::string> cloud_id;
    std::string file_hash;  // the id's own hash when empty
    std::string session_date = "2024-05-01";
    std::string created_at;  // the column default when empty
    std::optional<std::string> deleted_at;
    std::optional<std::string> device_id;
    std::optional<std::string> rcr_name;
    std::optional<std::string> metadata;
    std::optional<std::string> content_summary;
    std::optional<std::string> track_id;
    std::string track_name = "Unknown Track";
    std::optional<std::string> track_confidence;

    SessionRow& with_id(std::string v) { id = std::move(v); return *this; }
    SessionRow& cloud(std::string v) { cloud_id = std::move(v); return *this; }
    SessionRow& hash(std::string v) { file_hash = std::move(v); return *this; }
    SessionRow& date(std::string v) { session_date = std::move(v); return *this; }
    SessionRow& created(std::string v) { created_at = std::move(v); return *this; }
    SessionRow& trashed(std::string at) { deleted_at = std::move(at); return *this; }
    SessionRow& device(std::string v) { device_id = std::move(v); return *this; }
    SessionRow& racer(std::string v) { rcr_name = std::move(v); return *this; }
    SessionRow& meta(std::string v) { metadata = std::move(v); return *this; }
    SessionRow& summary(std::string v) { content_summary = std::move(v); return *this; }
    SessionRow& track(std::optional<std::string> id, std::string name, std::optional<std::string> confidence) {
        track_id = std::move(id);
        track_name = std::move(name);
        track_confidence = std::move(confidence);
        return *this;
    }
};

// Inserts the session and answers its id.
std::string insert_session(library::db::Connection& conn, SessionRow row = {});

struct LapRow {
    std::string id;  // a fresh UUID when empty
    std::int64_t lap_number = 1;
    std::int64_t lap_time_ms = 60'000;
    std::string lap_type = "racing";
    std::string lap_type_source = "auto";
    // The first and last sample times in seconds, stored as the lap's "time" channel.
    std::optional<std::pair<double, double>> times_s;
    bool times_as_f4 = false;

    static LapRow number(std::int64_t n, std::int64_t time_ms = 60'000) {
        LapRow row;
        row.lap_number = n;
        row.lap_time_ms = time_ms;
        return row;
    }
    LapRow& with_id(std::string v) { id = std::move(v); return *this; }
    LapRow& times(double first_s, double last_s) { times_s = std::pair{first_s, last_s}; return *this; }
    LapRow& f4() { times_as_f4 = true; return *this; }
    LapRow& type(std::string t, std::string source = "auto") {
        lap_type = std::move(t);
        lap_type_source = std::move(source);
        return *this;
    }
};

std::string insert_lap(library::db::Connection& conn, std::string_view session_id, LapRow row = {});

void insert_track(library::db::Connection& conn, std::string_view id, std::string_view name, double lat = 45.0,
                  double lon = 9.0, std::optional<std::string_view> alias_of = std::nullopt);

struct PersonRow {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string name = "Person";
    std::optional<std::string> refused;
    bool deleted = false;  // kart profiles only

    static PersonRow of(std::string id, std::optional<std::string> cloud_id = std::nullopt) {
        PersonRow row;
        row.id = std::move(id);
        row.cloud_id = std::move(cloud_id);
        return row;
    }
    PersonRow& refused_with(std::string v) { refused = std::move(v); return *this; }
    PersonRow& marked_deleted() { deleted = true; return *this; }
};

void insert_driver(library::db::Connection& conn, const library::journal::Scope& scope, const PersonRow& row);
void insert_kart_profile(library::db::Connection& conn, const library::journal::Scope& scope, const PersonRow& row);
void insert_alias(library::db::Connection& conn, const library::journal::Scope& scope, std::string_view record_type,
                  std::string_view alias_id, std::string_view id);

// Every row of a table, each as its columns' SQL literals joined by '|', in rowid order (or
// key order for a table without rowid); for comparing a table before and after.
std::vector<std::string> table_rows(library::db::Connection& conn, std::string_view table);
// table_rows of every table that a journal write may touch.
std::vector<std::string> journal_state(library::db::Connection& conn);

// Stores the scope as the signed-in one (and the last one), or signs out.
void sign_in(library::db::Connection& conn, const std::optional<library::journal::Scope>& scope);

}  // namespace velmora::test_support
