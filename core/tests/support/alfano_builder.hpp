#pragma once
// Alfano logger exports as the logger writes them: a summary CSV (a metadata line, a line of
// titles, one row per lap with its lap and sector times in ms), one CSV per lap
// ("LAP_<n>_<session>.csv", a header and one sample line every 0.1 s) and the further files the
// reader leaves alone, zipped with ZipBuilder.
//
//   ByteVec zip = AlfanoBuilder().lap(1, 600, 61234).lap(2, 598, 60987).bytes();
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_writer.hpp"

namespace velmora::test_support {

class AlfanoBuilder {
public:
    // "07-06-2024,14:35,ALFANO7,1.22,Hillside,Heat2_A3", the titles line, no laps yet.
    AlfanoBuilder();

    AlfanoBuilder& metadata(std::string line);
    // A lap file of `samples` lines of a kart lapping a circuit, and its summary row
    // ("<n>,<lap ms>,<three sectors>").
    AlfanoBuilder& lap(std::uint32_t number, std::size_t samples, std::int64_t lap_time_ms);
    // Summary rows written as given (without line ends), after those of lap().
    AlfanoBuilder& summary_rows(std::vector<std::string> rows);
    // An entry written as given: a lap file of one's own, or any other file.
    AlfanoBuilder& file(std::string name, std::string content);
    // The summary's entry name, or no summary at all.
    AlfanoBuilder& summary_name(std::string name);
    AlfanoBuilder& no_summary();
    AlfanoBuilder& crlf(bool on = true);
    // Entries stored rather than deflated.
    AlfanoBuilder& stored(bool on = true);

    std::string summary_text() const;
    ByteVec bytes() const;

    // The header of a lap file with every column the reader knows and a few it does not.
    static std::string lap_header();
    // One sample line for the header above, at 0.1 s × k into the lap.
    static std::string kart_sample(std::size_t k);

private:
    std::string metadata_;
    std::vector<std::string> rows_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::string summary_name_ = "Hillside_07-06-2024_Heat2_A3.csv";
    bool summary_ = true;
    bool crlf_ = false;
    bool stored_ = false;
};

}  // namespace velmora::test_support
