// The pull writes the history lines of its records together, a few multi-row statements for
// a page. Random lines of random records written that way and written one statement per
// line, into two libraries, must leave the same rows: the same ids, the same counter and the
// same bytes in every column but the time the engine stamps them with. So must random pages
// applied whole and applied one record at a time, in every table.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library/exchange/pull.hpp"
#include "library/journal/record_edits.hpp"
#include "library/edits/record_edit_worker.hpp"
#include "library/journal/record_values.hpp"
#include "library/store/library.hpp"
#include "support/journal_builder.hpp"
#include "support/library_builder.hpp"
#include "support/session_rows.hpp"

namespace velmora::library::journal::records {
namespace {

using nlohmann::json;

const Scope kScope{"https://cloud.example/api/v1", "u"};

json random_value(std::mt19937& rng, int depth = 0) {
    switch (std::uniform_int_distribution<int>(0, depth < 2 ? 7 : 5)(rng)) {
        case 0: return nullptr;
        case 1: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        case 2: return std::uniform_int_distribution<std::int64_t>(-1'000'000, 1'000'000)(rng);
        case 3: return 70.0;  // a whole double stays "70.0", apart from the integer 70
        case 4: return std::uniform_real_distribution<double>(-500, 500)(rng);
        case 5: {
            static const char* const kTexts[] = {"", "fast", "Zoë \"quoted\"", "line\nbreak", "straße", "\t"};
            return kTexts[std::uniform_int_distribution<int>(0, 5)(rng)];
        }
        case 6: {
            json out = json::array();
            for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
                out.push_back(random_value(rng, depth + 1));
            return out;
        }
        default: {
            json out = json::object();
            for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
                out[fmt::format("k{}", std::uniform_int_distribution<int>(0, 9)(rng))] = random_value(rng, depth + 1);
            return out;
        }
    }
}

// Every column of every row, byte for byte (type and hex), in id order, without created_at;
// then the AUTOINCREMENT counter.
std::vector<std::string> history_rows(db::Connection& conn) {
    std::vector<std::string> out;
    std::string sql = "SELECT id";
    for (const char* column : {"base_url", "account_user_id", "session_id", "group_name", "value", "stamp", "reason",
                               "edit_id", "note", "record_type", "record_id"})
        sql += fmt::format(" || '|' || typeof({0}) || ':' || hex({0})", column);
    sql += " FROM sync_history ORDER BY id";
    auto rows = conn.query_rows<std::string>(sql);
    if (!rows) throw std::runtime_error(rows.error().text());
    for (auto& [row] : *rows) out.push_back(std::move(row));
    auto seq = conn.query_value<std::int64_t>("SELECT seq FROM sqlite_sequence WHERE name = 'sync_history'");
    if (!seq) throw std::runtime_error(seq.error().text());
    out.push_back(fmt::format("seq {}", seq->value_or(-1)));
    return out;
}

class PulledHistory : public ::testing::TestWithParam<unsigned> {};

TEST_P(PulledHistory, OneStatementPerRecordLeavesTheRowsOfOneStatementPerLine) {
    test_support::TempDir dir;
    Library one_by_one = test_support::open_library(dir / "one_by_one.sqlite");
    Library batched = test_support::open_library(dir / "batched.sqlite");
    std::mt19937 rng(GetParam());
    static const std::string_view kKinds[] = {"driver", "kart_profile", "driver_weight", "track_log_entry"};
    PulledHistoryBatch batch;
    for (int record = 0; record < 90; ++record) {
        const std::string kind(kKinds[std::uniform_int_distribution<int>(0, 3)(rng)]);
        const std::string id = fmt::format("0190aaaa-0000-7000-8000-{:012}", record % 7);
        const auto groups = record_groups(kind);
        std::vector<PulledHistoryLine> lines;
        // No lines at all is a record whose shown values did not change.
        for (int n = std::uniform_int_distribution<int>(0, 6)(rng); n > 0; --n)
            lines.push_back({kind, id,
                             std::string(groups[std::uniform_int_distribution<std::size_t>(0, groups.size() - 1)(rng)]),
                             random_value(rng)});
        for (const auto& line : lines)
            ASSERT_TRUE(insert_record_history(one_by_one.connection(), kScope, kind, id, line.group, line.value,
                                              std::nullopt, "pull", std::nullopt, std::nullopt));
        // A record on its own, or held with the others of its page (more than one chunk).
        if (record % 10 == 3) {
            ASSERT_TRUE(batch.flush(batched.connection(), kScope));
            ASSERT_TRUE(insert_pulled_history(batched.connection(), kScope, lines));
        } else {
            for (auto& line : lines) batch.add(std::move(line));
        }
        // Another writer of history goes on from the same counter once the held lines are in.
        if (record == 60) {
            ASSERT_TRUE(batch.flush(batched.connection(), kScope));
            EXPECT_TRUE(batch.empty());
            for (Library* lib : {&one_by_one, &batched})
                ASSERT_TRUE(insert_record_history(lib->connection(), kScope, kind, id, "deleted", json(true),
                                                  json{{"edit_id", "e"}}, "refused", std::string_view("e"),
                                                  std::string_view("Driver not found")));
        }
    }
    ASSERT_TRUE(batch.flush(batched.connection(), kScope));
    const auto expected = history_rows(one_by_one.connection());
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(history_rows(batched.connection()), expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PulledHistory, ::testing::Range(1u, 9u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

// Every row of every table, byte for byte with its rowid, except texts the engine stamped
// with the time of the run (today's or yesterday's UTC date), which no two runs share. The
// images and revisions are rows of their keys, in key order: a run of a page stores its
// records' images before a waiting reading adds its fact images, and nothing reads their
// rowids, which a VACUUM may renumber anyway.
std::vector<std::string> every_row(db::Connection& conn) {
    const std::string now_a =
        test_support::sql_value<std::string>(conn, "SELECT strftime('%Y-%m-%d', 'now') || 'T%'").value();
    const std::string now_b =
        test_support::sql_value<std::string>(conn, "SELECT strftime('%Y-%m-%d', 'now', '-1 day') || 'T%'").value();
    std::vector<std::string> out;
    auto tables = conn.query_rows<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_stat%' ORDER BY name");
    if (!tables) throw std::runtime_error(tables.error().text());
    for (const auto& [table] : *tables) {
        auto columns = conn.query_rows<std::string>("SELECT name FROM pragma_table_info(?1) ORDER BY cid", table);
        if (!columns) throw std::runtime_error(columns.error().text());
        std::string cells = "'" + table + "'";
        // A set-up row's id is a fresh random one; a text holding a time of the run (a clock
        // offset's evidence, say) is masked wherever the time stands in it.
        for (const auto& [column] : *columns)
            cells += table == "session_setups" && column == "id"
                         ? std::string(" || '|' || 'a fresh id'")
                         : fmt::format(" || '|' || CASE WHEN typeof(\"{0}\") = 'text' AND (\"{0}\" LIKE '%{1}' OR "
                                       "\"{0}\" LIKE '%{2}') THEN 'now' ELSE typeof(\"{0}\") || ':' || hex(\"{0}\") END",
                                       column, now_a, now_b);
        const bool keyed = table == "sync_server_images" || table == "sync_records";
        auto rows = keyed ? conn.query_rows<std::string>(fmt::format(
                                "SELECT {} FROM \"{}\" ORDER BY base_url, account_user_id, record_type, record_id{}",
                                cells, table, table == "sync_records" ? "" : ", group_name"))
                          : conn.query_rows<std::string>(fmt::format(
                                "SELECT rowid || '|' || {} FROM \"{}\" ORDER BY rowid", cells, table));
        if (!rows) rows = conn.query_rows<std::string>(fmt::format("SELECT {} FROM \"{}\" ORDER BY 1", cells, table));
        if (!rows) throw std::runtime_error(rows.error().text());
        for (auto& [row] : *rows) out.push_back(std::move(row));
    }
    return out;
}

json stamped(json value) {
    return json{{"value", std::move(value)},
                {"stamp", {{"edit_id", "0190aaaa-0000-7000-8000-00000000e001"}, {"edit_device", "web"}}}};
}

std::string cloud_id(int kind, int i) { return fmt::format("0190aaaa-0000-7000-8{:03}-{:012}", kind, i); }

// Pages of drivers, kart profiles and weight readings drawn from small pools, so that records
// come again (older and newer revisions, deletions and returns) and readings meet the dates
// of others or wait for drivers still to come.
std::vector<std::pair<exchange::PullPage, exchange::records::PageExtras>> random_pages(std::mt19937& rng) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<std::pair<exchange::PullPage, exchange::records::PageExtras>> pages;
    for (int p = 0; p < 4; ++p) {
        exchange::PullPage page;
        page.horizon = fmt::format("h{}", p);
        page.scope = kScope;
        exchange::records::PageExtras extras;
        for (int i = 0; i < 30; ++i) {
            exchange::FeedRecord r;
            r.record_revision = 1 + pick(3);
            json groups = json::object();
            switch (pick(3)) {
                case 0:
                    r.record_type = "driver";
                    r.record_id = cloud_id(1, pick(6));
                    groups["name"] = stamped({{"first_name", fmt::format("Driver {}", pick(4))},
                                              {"middle_names", nullptr},
                                              {"last_name", pick(2) ? json("Smith") : json(nullptr)}});
                    if (pick(2)) groups["bio"] = stamped(pick(2) ? json("fast") : json(nullptr));
                    if (pick(2)) groups["height_cm"] = stamped(150 + pick(40));
                    groups["deleted"] = stamped(pick(5) == 0);
                    break;
                case 1:
                    r.record_type = "kart_profile";
                    r.record_id = cloud_id(2, pick(6));
                    groups["name"] = stamped(fmt::format("Kart {}", pick(4)));
                    if (pick(2)) groups["chassis_year"] = stamped(2020 + pick(6));
                    groups["deleted"] = stamped(pick(5) == 0);
                    break;
                default:
                    r.record_type = "driver_weight";
                    r.record_id = cloud_id(3, pick(8));
                    groups["weight_kg"] = stamped(pick(2) ? json(70.5) : json(60 + pick(30)));
                    groups["deleted"] = stamped(pick(6) == 0);
                    if (pick(4))
                        extras.facts.push_back({{r.record_type, r.record_id},
                                                json{{"driver_id", cloud_id(1, pick(6))},
                                                     {"recorded_on", fmt::format("2026-01-{:02}", 1 + pick(3))}}});
            }
            r.groups = std::move(groups);
            page.records.push_back(std::move(r));
        }
        pages.emplace_back(std::move(page), std::move(extras));
    }
    return pages;
}

class PulledPages : public ::testing::TestWithParam<unsigned> {};

// The held history lines of a page against each record written at once (each record a page of
// its own, whose lines go in before the next record begins).
TEST_P(PulledPages, APageLeavesTheRowsOfItsRecordsAppliedOneByOne) {
    test_support::TempDir dir;
    Library whole = test_support::open_library(dir / "whole.sqlite");
    Library single = test_support::open_library(dir / "single.sqlite");
    std::mt19937 rng(GetParam());
    std::size_t shown_whole = 0;
    std::size_t shown_single = 0;
    for (const auto& [page, extras] : random_pages(rng)) {
        auto out = exchange::apply_pull_page_with(whole.connection(), page, extras);
        ASSERT_TRUE(out) << out.error().text();
        shown_whole += out->shown;
        for (const auto& record : page.records) {
            exchange::PullPage one = page;
            one.records = {record};
            auto each = apply_pull_page_with(single.connection(), one, extras);
            ASSERT_TRUE(each) << each.error().text();
            shown_single += each->shown;
        }
    }
    EXPECT_EQ(shown_whole, shown_single);
    EXPECT_GT(test_support::sql_value<std::int64_t>(whole.connection(), "SELECT count(*) FROM sync_history"), 0);
    EXPECT_EQ(every_row(whole.connection()), every_row(single.connection()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, PulledPages, ::testing::Range(1u, 7u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });


// A library that the pages of the kinds meet with something of everything they read: rows
// pulled before, rows of this computer alone under an id the cloud now sends (to adopt),
// an alias, rows set aside or refused, a deleted kart profile, readings, waiting edits of
// every kind, and fact images of readings that wait for their driver.
void seed_people(Library& lib, bool with_edits) {
    auto& conn = lib.connection();
    exchange::PullPage first;
    first.horizon = "h";
    first.scope = kScope;
    exchange::records::PageExtras extras;
    for (int i = 0; i < 5; ++i) {
        exchange::FeedRecord d;
        d.record_type = "driver";
        d.record_id = cloud_id(1, i);
        d.record_revision = 1;
        d.groups = {{"name", stamped({{"first_name", fmt::format("Driver {}", i)}, {"middle_names", nullptr},
                                      {"last_name", nullptr}})},
                    {"deleted", stamped(i == 4)}};
        first.records.push_back(std::move(d));
        exchange::FeedRecord k;
        k.record_type = "kart_profile";
        k.record_id = cloud_id(2, i);
        k.record_revision = 1;
        k.groups = {{"name", stamped(fmt::format("Kart {}", i))}, {"deleted", stamped(i == 3)}};
        first.records.push_back(std::move(k));
    }
    for (int i = 0; i < 6; ++i) {
        exchange::FeedRecord w;
        w.record_type = "driver_weight";
        w.record_id = cloud_id(3, i);
        w.record_revision = 1;
        w.groups = {{"weight_kg", stamped(60 + i)}, {"deleted", stamped(false)}};
        // Readings 4 and 5 name drivers still to come: they wait with their fact images.
        extras.facts.push_back({{w.record_type, w.record_id},
                                json{{"driver_id", cloud_id(1, i < 4 ? i % 3 : 6 + i % 2)},
                                     {"recorded_on", fmt::format("2026-01-{:02}", 1 + i % 2)}}});
        first.records.push_back(std::move(w));
    }
    ASSERT_TRUE(apply_pull_page_record_by_record(conn, first, extras));
    // Drivers 6 and 7 and kart 6 live here under the ids the cloud will send; alias 8 names
    // driver 7; a local driver of this computer alone.
    for (int i : {6, 7}) test_support::insert_driver(conn, kScope, test_support::PersonRow::of(cloud_id(1, i)));
    test_support::insert_kart_profile(conn, kScope, test_support::PersonRow::of(cloud_id(2, 6)));
    test_support::insert_alias(conn, kScope, "driver", cloud_id(1, 8), cloud_id(1, 7));
    // The same for driver 11 and alias 12, which only the fixed records of the pages name.
    test_support::insert_driver(conn, kScope, test_support::PersonRow::of(cloud_id(1, 11)));
    test_support::insert_alias(conn, kScope, "driver", cloud_id(1, 12), cloud_id(1, 11));
    test_support::insert_driver(conn, kScope, test_support::PersonRow::of("local-driver"));
    test_support::run(conn, fmt::format("UPDATE drivers SET refused = 'Driver not found' WHERE id = '{}'", cloud_id(1, 1)));
    test_support::run(conn, fmt::format("UPDATE kart_profiles SET refused = 'The cloud refused this kart profile: no' "
                                        "WHERE id = '{}'",
                                        cloud_id(2, 2)));
    const TimeEvidence evidence{1'700'000'000'000, {}, {}, {}};
    // Edits of every kind that wait, or none (when nothing of a kind waits, no record asks).
    struct Waiting {
        const char* kind;
        std::string id;
        const char* group;
        json value;
    };
    const Waiting waiting[] = {{"driver", cloud_id(1, 0), "bio", json("mine")},
                               {"driver", cloud_id(1, 2), "deleted", json(true)},
                               {"kart_profile", cloud_id(2, 1), "name", json("Mine")},
                               {"driver_weight", cloud_id(3, 0), "weight_kg", json(99.5)}};
    for (const auto& w : waiting) {
        if (!with_edits) break;
        ASSERT_TRUE(edits::records::record_record_edit(conn, kScope, w.kind, w.id, w.group, w.value, evidence));
    }
}

// Pages over the seeded pools: records that come again within a page (so that a run ends),
// ids the library holds under an alias or as its own, readings with and without facts, on the
// dates of others, for drivers that arrive later in the page, and facts with codes and times.
std::vector<std::pair<exchange::PullPage, exchange::records::PageExtras>> random_kind_pages(std::mt19937& rng) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<std::pair<exchange::PullPage, exchange::records::PageExtras>> pages;
    for (int p = 0; p < 4; ++p) {
        exchange::PullPage page;
        page.horizon = fmt::format("h{}", p);
        page.scope = kScope;
        exchange::records::PageExtras extras;
        for (int i = 0; i < 40; ++i) {
            exchange::FeedRecord r;
            r.record_revision = 1 + pick(3);
            json groups = json::object();
            // Now and then a track-log entry or a session between them, where a run ends.
            if (pick(12) == 0) {
                r.record_type = "track_log_entry";
                r.record_id = cloud_id(4, pick(3));
                r.groups = {{"facts", stamped({{"day", "2026-01-05"},
                                               {"utc_offset_minutes", 60},
                                               {"way_in", "typed"},
                                               {"entered_at", "2026-01-05T09:00:00.000Z"},
                                               {"entered_device_id", "phone"},
                                               {"entered_by_name", "Ann"},
                                               {"entered_by_role", "driver"}})},
                            {"deleted", stamped(pick(4) == 0)}};
                page.records.push_back(std::move(r));
                continue;
            }
            if (pick(15) == 0) {
                r.record_type = "session";
                r.record_id = fmt::format("cloud-{}", pick(2));
                r.session_id = r.record_id;
                r.groups = {{"label", stamped(fmt::format("Run {}", pick(3)))}};
                page.records.push_back(std::move(r));
                continue;
            }
            switch (pick(3)) {
                case 0:
                    r.record_type = "driver";
                    r.record_id = cloud_id(1, pick(10));
                    groups["name"] = stamped({{"first_name", fmt::format("Driver {}", pick(3))},
                                              {"middle_names", nullptr},
                                              {"last_name", pick(2) ? json("Smith") : json(nullptr)}});
                    if (pick(2)) groups["bio"] = stamped(pick(2) ? json("fast") : json(nullptr));
                    if (pick(3) == 0) groups["height_cm"] = stamped(150 + pick(40));
                    if (pick(4)) groups["deleted"] = stamped(pick(3) == 0);
                    if (pick(4) == 0) {
                        json facts = {{"code", pick(2) ? json("DRV") : json(nullptr)}, {"code_source", "manual"}};
                        if (pick(2)) facts["created_at"] = "2025-03-01T10:00:00.000Z";
                        extras.facts.push_back({{r.record_type, r.record_id}, std::move(facts)});
                    }
                    break;
                case 1:
                    r.record_type = "kart_profile";
                    r.record_id = cloud_id(2, pick(8));
                    groups["name"] = stamped(fmt::format("Kart {}", pick(3)));
                    if (pick(2)) groups["chassis_year"] = stamped(2020 + pick(6));
                    if (pick(4)) groups["deleted"] = stamped(pick(3) == 0);
                    break;
                default:
                    r.record_type = "driver_weight";
                    r.record_id = cloud_id(3, pick(12));
                    groups["weight_kg"] = stamped(pick(2) ? json(70.5) : json(60 + pick(30)));
                    if (pick(3)) groups["deleted"] = stamped(pick(6) == 0);
                    if (pick(4)) {
                        json facts = {{"driver_id", cloud_id(1, pick(10))},
                                      {"recorded_on", fmt::format("2026-01-{:02}", 1 + pick(3))}};
                        if (pick(3) == 0) facts["created_at"] = "2025-04-01T08:00:00.000Z";
                        extras.facts.push_back({{r.record_type, r.record_id}, std::move(facts)});
                    }
            }
            r.groups = std::move(groups);
            page.records.push_back(std::move(r));
        }
        // The first page deletes the driver and the reading that this computer changed.
        if (p == 0) {
            for (const auto& [kind, id] : {std::pair("driver", cloud_id(1, 0)), std::pair("driver_weight", cloud_id(3, 0))}) {
                exchange::FeedRecord r;
                r.record_type = kind;
                r.record_id = id;
                r.record_revision = 3;
                r.groups = {{"deleted", stamped(true)}};
                page.records.insert(page.records.begin() + 5, std::move(r));
            }
        }
        // Driver 11 is adopted on the first page; on the second, alias 12 deletes its row and
        // then 11 itself, with no deleted image of its own, names it within the same run.
        const auto driver = [&](int i, std::optional<bool> deleted) {
            exchange::FeedRecord r;
            r.record_type = "driver";
            r.record_id = cloud_id(1, i);
            r.record_revision = 2 + p;
            r.groups = {{"name", stamped({{"first_name", "Eleven"}, {"middle_names", nullptr}, {"last_name", nullptr}})}};
            if (deleted) r.groups["deleted"] = stamped(*deleted);
            return r;
        };
        if (p == 0) page.records.insert(page.records.begin(), driver(11, std::nullopt));
        if (p == 1) {
            page.records.insert(page.records.begin(), driver(11, std::nullopt));
            page.records.insert(page.records.begin(), driver(12, true));
        }
        pages.emplace_back(std::move(page), std::move(extras));
    }
    return pages;
}

class PulledKindRuns : public ::testing::TestWithParam<unsigned> {};

// A page read a run at a time answers and stores exactly what the same page does with each
// record reading and writing for itself, page after page, from the same library.
TEST_P(PulledKindRuns, ARunsReadsLeaveTheRowsOfEachRecordReadingForItself) {
    test_support::TempDir dir;
    std::mt19937 rng(GetParam());
    {
        Library seed = test_support::open_library(dir / "seed.sqlite");
        seed_people(seed, GetParam() % 2 == 1);
        test_support::run(seed.connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    for (const char* name : {"runs.sqlite", "plain.sqlite"})
        std::filesystem::copy_file(dir / "seed.sqlite", dir / name);
    // (open_library would start each from a fresh file.)
    const auto open = [](const std::filesystem::path& path) {
        auto lib = Library::open(path);
        if (!lib) throw std::runtime_error(lib.error().text());
        return std::move(*lib);
    };
    Library runs = open(dir / "runs.sqlite");
    Library plain = open(dir / "plain.sqlite");
    ASSERT_EQ(every_row(runs.connection()), every_row(plain.connection()));
    std::size_t shown = 0;
    for (const auto& [page, extras] : random_kind_pages(rng)) {
        auto by_run = exchange::apply_pull_page_with(runs.connection(), page, extras);
        ASSERT_TRUE(by_run) << by_run.error().text();
        auto by_record = exchange::apply_pull_page_record_by_record(plain.connection(), page, extras);
        ASSERT_TRUE(by_record) << by_record.error().text();
        EXPECT_EQ(*by_run, *by_record);
        shown += by_run->shown;
        ASSERT_EQ(every_row(runs.connection()), every_row(plain.connection())) << page.horizon;
    }
    EXPECT_GT(shown, 0u);
    // The pages met what the runs must not get wrong.
    for (const char* sql : {"SELECT count(*) FROM people_aliases", "SELECT count(*) FROM driver_weight_readings",
                            "SELECT count(*) FROM track_log_entries"})
        EXPECT_GT(test_support::sql_value<std::int64_t>(runs.connection(), sql), 0) << sql;
    if (GetParam() % 2 == 1) {
        EXPECT_GT(test_support::sql_value<std::int64_t>(runs.connection(), "SELECT count(*) FROM sync_conflicts"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PulledKindRuns, ::testing::Range(1u, 9u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

// Session records from a small pool of cloud ids, each given its local session, with values that
// come again (unchanged images and values), newer and older revisions, stamped and unstamped
// images, and edits that wait on some groups; and acknowledged edits a pull passes over, some
// swept a month on.
std::vector<exchange::PullPage> random_session_pages(std::mt19937& rng) {
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<exchange::PullPage> pages;
    for (int p = 0; p < 4; ++p) {
        exchange::PullPage page;
        page.horizon = fmt::format("h{}", p);
        page.scope = kScope;
        for (int i = 0; i < 40; ++i) {
            exchange::FeedRecord r;
            r.record_revision = 1 + pick(4);
            json groups = json::object();
            const auto group = [&](json value) {
                return pick(2) ? stamped(std::move(value)) : json{{"value", std::move(value)}, {"stamp", nullptr}};
            };
            // Now and then a lap or a driver between the sessions: their images, and the
            // driver's history lines, go in between those of the sessions.
            if (pick(10) == 0) {
                r.record_type = "lap";
                r.record_id = fmt::format("lap-{}", pick(3));
                r.session_id = fmt::format("cloud-{}", pick(6));
                groups["lap_role"] = group(pick(2) ? "racing" : "out_lap");
                r.groups = std::move(groups);
                page.records.push_back(std::move(r));
                continue;
            }
            if (pick(10) == 0) {
                r.record_type = "driver";
                r.record_id = cloud_id(1, pick(2));
                groups["name"] = stamped({{"first_name", fmt::format("Driver {}", pick(3))},
                                          {"middle_names", nullptr},
                                          {"last_name", nullptr}});
                groups["deleted"] = stamped(false);
                r.groups = std::move(groups);
                page.records.push_back(std::move(r));
                continue;
            }
            r.record_type = "session";
            // cloud-6 and cloud-7 have no local session.
            r.record_id = fmt::format("cloud-{}", pick(8));
            r.session_id = r.record_id;
            if (pick(3)) groups["label"] = group(pick(3) ? json(fmt::format("Run {}", pick(3))) : json(nullptr));
            if (pick(2)) groups["class"] = group(pick(2) ? "senior" : "kz2");
            if (pick(2)) groups["session_type"] = group(pick(2) ? "race" : "heat");
            if (pick(4) == 0) groups["weather"] = group(pick(2) ? "dry" : "wet");
            if (pick(4) == 0) groups["pilot"] = group(pick(2) ? json(fmt::format("Pilot {}", pick(2))) : json(nullptr));
            if (pick(5) == 0) groups["archived"] = group(pick(2) == 0);
            if (pick(8) == 0) groups["deleted"] = group(pick(3) == 0);
            if (pick(5) == 0) groups["clock_offset"] = group(pick(2) ? json(250 * pick(4)) : json(nullptr));
            if (pick(5) == 0) groups["gps_offset"] = group(json{{"lat", 0.001 * pick(3)}, {"lon", 0}});
            if (pick(5) == 0) groups["setup_notes"] = group(json{{"notes", fmt::format("note {}", pick(3))}});
            if (pick(6) == 0)
                groups["track"] = group(json{{"track_id", nullptr}, {"track_name", fmt::format("Ring {}", pick(2))}});
            r.groups = std::move(groups);
            page.records.push_back(std::move(r));
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

void add_sessions(Library& lib, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto& conn = lib.connection();
    for (int s = 0; s < 6; ++s) {
        const std::string id = test_support::numbered_id(static_cast<std::uint64_t>(s));
        test_support::insert_session(conn, id, {{"cloud_id", fmt::format("cloud-{}", s)}});
        if (rng() % 3 == 0)
            test_support::run(conn, fmt::format("INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, "
                                                "value, evidence, source, created_at) VALUES ('0190aaaa-0000-7000-8000-"
                                                "00000000000{}', '{}', 'session', 'label', '\"mine\"', '{{}}', 'edit', "
                                                "'2024-05-01T10:00:00.000Z')",
                                                s, id));
        for (int e = 0; e < 3; ++e)
            test_support::run(conn, fmt::format("INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, "
                                                "session_cloud_id, record_revision, passed_at) VALUES ('acked-{}-{}', "
                                                "'{}', '{}', 'cloud-{}', {}, {})",
                                                s, e, kScope.base_url, kScope.account_user_id, s, 1 + e,
                                                e == 0 ? "'2020-01-01T00:00:00.000Z'" : "NULL"));
    }
}

class PulledSessionPages : public ::testing::TestWithParam<unsigned> {};

// The images, revisions and shown values of session records written a page at a time leave the
// rows of the same records applied one page each.
TEST_P(PulledSessionPages, APageLeavesTheRowsOfItsRecordsAppliedOneByOne) {
    test_support::TempDir dir;
    Library whole = test_support::open_library(dir / "whole.sqlite");
    Library single = test_support::open_library(dir / "single.sqlite");
    add_sessions(whole, GetParam());
    add_sessions(single, GetParam());
    std::mt19937 rng(GetParam());
    std::size_t shown_whole = 0;
    std::size_t shown_single = 0;
    for (const auto& page : random_session_pages(rng)) {
        auto out = apply_pull_page_with(whole.connection(), page, {});
        ASSERT_TRUE(out) << out.error().text();
        shown_whole += out->shown;
        for (const auto& record : page.records) {
            exchange::PullPage one = page;
            one.records = {record};
            auto each = apply_pull_page_with(single.connection(), one, {});
            ASSERT_TRUE(each) << each.error().text();
            shown_single += each->shown;
        }
    }
    EXPECT_EQ(shown_whole, shown_single);
    EXPECT_GT(shown_whole, 0u);
    EXPECT_GT(test_support::sql_value<std::int64_t>(whole.connection(), "SELECT count(*) FROM sync_history"), 0);
    EXPECT_EQ(every_row(whole.connection()), every_row(single.connection()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, PulledSessionPages, ::testing::Range(1u, 7u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return fmt::format("seed_{}", info.param); });

}  // namespace
}  // namespace velmora::library::journal::records
