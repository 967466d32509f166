/*
 * Builds a sync_timer::Passes whose callbacks write their names to a shared PassLog and return
 * results the test has set. The code under test runs these passes, then the test reads the order
 * of calls with take(). The results are read at the time of each call, so a test may change them
 * between runs.
 */
#pragma once
// Passes that only note that they ran, for the tests of the code that decides when and in
// which order the passes run: the periodic task, sync-now and the sign-in.
#include <mutex>
#include <string>
#include <vector>

#include "sync_timer/passes.hpp"

namespace velmora::testing {

struct PassLog {
    // Held for both writing and taking, so passes may run on another thread than the test.
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Empties the log as it reads it, so a second call returns just what was noted in between.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Every member filled; each notes its name (the language pass also its two decisions).
struct FakePasses {
    PassLog log;
    bool tires_held = false;
    std::optional<std::string> tracks_error;
    sync_language::PassResult language_result = sync_language::LanguagePassOutcome{};
    sync::SyncReport upload_report;
    // Runs after "upload" is noted and before upload_report is copied, so it can still change the
    // report. The log's mutex is free by then.
    std::function<void()> during_upload;
    std::function<void(sync_timer::TireBackoff&, std::int64_t)> tires_after;

    // The callbacks keep a pointer to this object, which must outlive them and stay where it is.
    sync_timer::Passes passes() {
        sync_timer::Passes p;
        p.maintenance = [this](app::AppLibrary&) { log.note("maintenance"); };
        p.tracks = [this](const sync_timer::PassContext&) {
            log.note("tracks");
            return tracks_error;
        };
        p.people = [this](const sync_timer::PassContext&) -> std::optional<std::string> {
            log.note("people");
            return std::nullopt;
        };
        p.setup_fields = [this](const sync_timer::PassContext&) -> std::optional<std::string> {
            log.note("setup_fields");
            return std::nullopt;
        };
        p.tire_makes.held = [this](const sync_timer::PassContext&) {
            log.note("tires_held");
            return tires_held;
        };
        p.tire_makes.run = [this](const sync_timer::PassContext&) {
            log.note("tires");
            sync_timer::TireMakesRun ran;
            // Noted when the caller invokes it, not when the pass runs, so the log shows whether
            // and when the follow-up steps happened.
            ran.after = [this](sync_timer::TireBackoff& b, std::int64_t now) {
                log.note("tires_after");
                if (tires_after) tires_after(b, now);
            };
            ran.record = [this] { log.note("tires_record"); };
            return ran;
        };
        p.language = [this](const sync_timer::PassContext&, bool read_account, bool send_formats) {
            log.note(std::string("language read=") + (read_account ? "1" : "0") + " send=" + (send_formats ? "1" : "0"));
            return language_result;
        };
        p.record_language = [this](const sync_timer::PassContext&, const sync_language::PassResult&) {
            log.note("record_language");
        };
        p.upload = [this](const sync_timer::PassContext&) {
            log.note("upload");
            if (during_upload) during_upload();
            return upload_report;
        };
        return p;
    }
};

}  // namespace velmora::testing
