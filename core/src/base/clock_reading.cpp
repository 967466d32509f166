/*
 * Gathers wall time, time since boot and boot id into one Reading, from the running system or from
 * values set by hand. Times since boot compare only within one boot, which the id beside them
 * identifies. SystemSource reads both clocks at each call but the boot id once per process, while
 * ManualSource guards its Reading with a mutex.
 */
#include "base/clock_reading.hpp"

#include <time.h>

#include <fstream>
#include <string_view>

namespace velmora::clock_reading {
namespace {

constexpr std::string_view kBootIdFile = "/proc/sys/kernel/random/boot_id";
// A boot id is a UUID text; anything far longer is not one.
constexpr std::size_t kMaxBootIdBytes = 128;

const std::optional<std::string>& running_boot_id() {
    // The boot cannot change while this process runs.
    static const std::optional<std::string> id = read_boot_id(kBootIdFile);
    return id;
}

}  // namespace

Reading SystemSource::reading() const {
    return Reading{wall_.now_unix_ms(), boot_time_ms(), running_boot_id()};
}

Reading ManualSource::reading() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualSource::set(Reading r) {
    std::lock_guard lock(mutex_);
    now_ = std::move(r);
}

void ManualSource::set_wall_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_.wall_ms = ms;
}

void ManualSource::set_monotonic_ms(std::optional<std::int64_t> ms) {
    std::lock_guard lock(mutex_);
    now_.monotonic_ms = ms;
}

void ManualSource::set_boot_id(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    now_.boot_id = std::move(id);
}

void ManualSource::advance_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_.wall_ms += ms;
    // Both clocks move by the same step, as if time had passed; an absent boot time stays absent.
    if (now_.monotonic_ms) *now_.monotonic_ms += ms;
}

const Source& system_source() {
    static const SystemSource source;
    return source;
}

std::optional<std::int64_t> boot_time_ms() {
    timespec ts{};
    // Unlike CLOCK_MONOTONIC, this clock also counts time spent suspended.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + static_cast<std::int64_t>(ts.tv_nsec) / 1'000'000;
}

std::optional<std::string> read_boot_id(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    // The one extra byte reveals a file over the limit without reading all of it.
    line.resize(kMaxBootIdBytes + 1);
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    // A short file sets the stream's fail state, which is expected here; gcount still tells how
    // many bytes arrived.
    line.resize(static_cast<std::size_t>(in.gcount()));
    if (line.size() > kMaxBootIdBytes) return std::nullopt;
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    line.erase(0, start);
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace velmora::clock_reading
