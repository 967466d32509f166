/*
 * Keeps one count of writes and one moving flag behind a mutex, shared by the copies of a
 * LibraryActivity and by its guards. begin_write and begin_move test and change that state in one
 * locked step, so moving is never true while writes is above zero. A guard undoes its own change
 * when it ends, and its shared pointer keeps the state alive even after the last handle is gone.
 */
#include "library/store/library_activity.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "base/logging.hpp"

namespace velmora {

// No file work happens under this mutex: each operation checks and updates at once.
struct LibraryActivity::State {
    std::mutex mutex;
    std::size_t writes = 0;
    bool moving = false;
};

std::string ActivityRefusal::text() const {
    switch (kind) {
        case Kind::Moving: return "The videos are moving to another folder. Try again when the move has finished.";
        case Kind::Writing:
            return "A video import or another change to the library's files is running. Try again when it has "
                   "finished.";
    }
    return {};
}

LibraryActivity::LibraryActivity() : state_(std::make_shared<State>()) {}

std::expected<LibraryActivity::WriteGuard, ActivityRefusal> LibraryActivity::begin_write() const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->moving) {
            ++state_->writes;
            // The temporary guard is moved into the result and left null, so its destructor
            // neither lowers the count nor locks the mutex a second time.
            return WriteGuard(state_);
        }
    }
    logging::get("velmora::library_activity")->info("refused a video write: the videos are moving");
    return std::unexpected(ActivityRefusal{ActivityRefusal::Kind::Moving});
}

// Test and set happen under one lock, so of two callers at once only one gets the guard.
std::expected<LibraryActivity::MoveGuard, ActivityRefusal> LibraryActivity::begin_move() const {
    std::lock_guard lock(state_->mutex);
    if (state_->moving) return std::unexpected(ActivityRefusal{ActivityRefusal::Kind::Moving});
    if (state_->writes != 0) return std::unexpected(ActivityRefusal{ActivityRefusal::Kind::Writing});
    state_->moving = true;
    return MoveGuard(state_);
}

bool LibraryActivity::moving() const {
    std::lock_guard lock(state_->mutex);
    return state_->moving;
}

std::size_t LibraryActivity::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

// A null state means moved from or already ended, which makes a second call harmless. The lock's
// scope closes before reset, because reset may destroy the state together with its mutex.
void LibraryActivity::WriteGuard::end() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->writes > 0) --state_->writes;
    }
    state_.reset();
}

// The write held so far ends before the other's is taken over. Without the self check, end() would
// drop the very state about to be kept.
LibraryActivity::WriteGuard& LibraryActivity::WriteGuard::operator=(WriteGuard&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

LibraryActivity::WriteGuard::~WriteGuard() { end(); }

void LibraryActivity::MoveGuard::end() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        // Clearing the flag is enough, as begin_move lets only one move run at a time.
        state_->moving = false;
    }
    state_.reset();
}

LibraryActivity::MoveGuard& LibraryActivity::MoveGuard::operator=(MoveGuard&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

LibraryActivity::MoveGuard::~MoveGuard() { end(); }

}  // namespace velmora
