#pragma once
// What this computer's clocks say at one moment: the wall clock, the continuous monotonic
// clock (it keeps counting through sleep and restarts at boot) and the id of the boot that
// clock belongs to. Local edits carry such a reading as their time evidence, so that they
// can be ordered even when the wall clock is wrong. Code takes a Source, so tests set all
// three values.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace velmora::clock_reading {

struct Reading {
    std::int64_t wall_ms = 0;                 // ms since 1970-01-01 UTC
    std::optional<std::int64_t> monotonic_ms;  // absent when the clock cannot be read
    std::optional<std::string> boot_id;        // absent when it cannot be read
    bool operator==(const Reading&) const = default;
};

class Source {
public:
    virtual ~Source() = default;
    virtual Reading reading() const = 0;
};

// The wall clock from `wall`, CLOCK_BOOTTIME, and the boot id of the running kernel
// (/proc/sys/kernel/random/boot_id), read once.
class SystemSource final : public Source {
public:
    explicit SystemSource(const Clock& wall = system_clock()) : wall_(wall) {}
    Reading reading() const override;

private:
    const Clock& wall_;
};

// A reading that stays as set; safe to read and change from several threads.
class ManualSource final : public Source {
public:
    explicit ManualSource(Reading start = {}) : now_(std::move(start)) {}
    Reading reading() const override;
    void set(Reading r);
    void set_wall_ms(std::int64_t ms);
    void set_monotonic_ms(std::optional<std::int64_t> ms);
    void set_boot_id(std::optional<std::string> id);
    // Moves the wall and the monotonic clock (when it is set) forward together.
    void advance_ms(std::int64_t ms);

private:
    mutable std::mutex mutex_;
    Reading now_;
};

// The process-wide system source.
const Source& system_source();

// CLOCK_BOOTTIME in whole milliseconds, or none when it cannot be read.
std::optional<std::int64_t> boot_time_ms();

// The first line of a boot id file without surrounding white space; none when the file
// cannot be read or holds nothing.
std::optional<std::string> read_boot_id(const std::filesystem::path& file);

}  // namespace velmora::clock_reading
