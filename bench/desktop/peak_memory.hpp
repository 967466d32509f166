#pragma once
// The process's resident memory as the kernel counts it, for the benchmarks that report what
// a run costs in memory beside its time.
#include <cstdint>
#include <fstream>
#include <string>

namespace bench_memory {

// A "/proc/self/status" figure in kB ("VmHWM:", "VmRSS:"); 0 when it is not there.
inline std::int64_t status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    return 0;
}

// Resets the peak to the current resident size, so the next peak is this run's own.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench_memory
