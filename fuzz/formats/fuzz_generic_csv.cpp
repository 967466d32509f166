// Generic CSV parsing and fingerprint of arbitrary bytes: no crash, laps in ascending order with
// at most one best lap, the record cap never changes the records of input it lets through, and
// reading from memory gives what reading through the record cap gives.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/csv/csv_fingerprint.hpp"
#include "formats/csv/csv_tokenizer.hpp"
#include "formats/csv/generic_csv.hpp"
#include "formats/csv/record_cap_reader.hpp"

namespace {

std::vector<std::vector<std::string>> read_all(velmora::parser::CsvReader& reader, bool& failed) {
    velmora::parser::CsvRecord record;
    std::vector<std::vector<std::string>> out;
    while (true) {
        auto got = reader.read_record(record);
        if (!got) {
            failed = true;
            return out;
        }
        if (!*got) return out;
        out.emplace_back(record.fields().begin(), record.fields().end());
    }
}

std::vector<std::vector<std::string>> records(std::span<const std::uint8_t> bytes, bool capped, bool& failed) {
    velmora::parser::MemoryReader source(bytes);
    velmora::parser::RecordCapReader cap(source);
    velmora::parser::CsvReader reader(capped ? static_cast<velmora::parser::ByteSource&>(cap) : source,
                                      {.trim = false, .flexible = true});
    return read_all(reader, failed);
}

// Read straight from memory, where the reader holds the record cap itself.
std::vector<std::vector<std::string>> records_in_memory(std::span<const std::uint8_t> bytes, bool& failed) {
    velmora::parser::CsvReader reader(bytes, {.trim = false, .flexible = true});
    return read_all(reader, failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto fp = velmora::parser::read_generic_csv_fingerprint(bytes);
        fp && (fp->driver || fp->device_id || fp->start_time_utc || fp->lap_count != 0))
        __builtin_trap();
    auto parsed = velmora::parser::parse_generic_csv(bytes, velmora::UtcTime{1'765'885'740, 0});
    if (parsed) {
        int best = 0;
        for (std::size_t i = 0; i < parsed->laps.size(); ++i) {
            if (i > 0 && parsed->laps[i].lap_number <= parsed->laps[i - 1].lap_number) __builtin_trap();
            best += parsed->laps[i].is_best_lap ? 1 : 0;
        }
        if (best > 1) __builtin_trap();
    }
    bool capped_failed = false, plain_failed = false;
    auto capped = records(bytes, true, capped_failed);
    auto plain = records(bytes, false, plain_failed);
    if (!capped_failed && (plain_failed || capped != plain)) __builtin_trap();
    bool memory_failed = false;
    auto memory = records_in_memory(bytes, memory_failed);
    if (memory_failed != capped_failed || memory != capped) __builtin_trap();
    return 0;
}
