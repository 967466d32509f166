#pragma once
// Keeps a video-folder move apart from every other change of the library's files: one move
// at a time, no move while any write runs, and no write while a move runs. Writes do not
// exclude each other. The shell makes one at start and hands copies of the handle to the
// commands; the guards end their write or move when dropped, on any thread.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace velmora {

struct ActivityRefusal {
    enum class Kind {
        Moving,   // a move runs
        Writing,  // a move was asked while writes run
    };
    Kind kind;
    // The sentence the commands answer.
    std::string text() const;
    bool operator==(const ActivityRefusal&) const = default;
};

class LibraryActivity {
    struct State;

public:
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&&) noexcept = default;
        WriteGuard& operator=(WriteGuard&& other) noexcept;
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        ~WriteGuard();

    private:
        friend class LibraryActivity;
        explicit WriteGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void end();
        std::shared_ptr<State> state_;  // null once moved from
    };

    class MoveGuard {
    public:
        MoveGuard(MoveGuard&&) noexcept = default;
        MoveGuard& operator=(MoveGuard&& other) noexcept;
        MoveGuard(const MoveGuard&) = delete;
        MoveGuard& operator=(const MoveGuard&) = delete;
        ~MoveGuard();

    private:
        friend class LibraryActivity;
        explicit MoveGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void end();
        std::shared_ptr<State> state_;
    };

    LibraryActivity();

    // Refused while a move runs (logged at info: "refused a video write: the videos are moving").
    std::expected<WriteGuard, ActivityRefusal> begin_write() const;
    // Refused with Moving while a move runs (asked first), else with Writing while writes run.
    std::expected<MoveGuard, ActivityRefusal> begin_move() const;
    // What `video_move_running` answers.
    bool moving() const;
    // Writes running now.
    std::size_t writes() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmora
