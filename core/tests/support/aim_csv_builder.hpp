#pragma once
// Writes AiM CSV exports the way loggers do: the header block of 13 quoted key lines and a blank
// line, the names row, the units row ("°C", "#" and " " among them), a blank line, then quoted
// sample rows. Line ends, quoting and every header value can be changed to build broken files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test_support {

class AimCsvBuilder {
public:
    // A cell text for one row: row index and its time in seconds.
    using CellFn = std::function<std::string(std::size_t row, double time_s)>;

    // The header block of a real export, no channels and no rows yet.
    AimCsvBuilder();

    // Replaces the values of a header key (added before the blank line when new).
    AimCsvBuilder& header(const std::string& key, std::vector<std::string> values);
    AimCsvBuilder& remove_header(const std::string& key);
    // Replaces the whole header block by these raw lines (written as given, without line ends).
    AimCsvBuilder& raw_header(std::vector<std::string> lines);

    AimCsvBuilder& channel(std::string name, std::string unit, CellFn cell);
    // The 33 columns of a real kart export ("Time", GPS channels, "RPM", "WT", "LateralAcc" and
    // "GPS LateralAcc" ...) with plausible values of a kart lapping a 60-second circuit.
    AimCsvBuilder& kart_channels();
    // `count` rows at `rate_hz`; the time column, when present, is written with 3 decimals.
    AimCsvBuilder& rows(std::size_t count, double rate_hz);
    // Rows written verbatim after the blank line that follows the units (without line ends).
    AimCsvBuilder& raw_rows(std::vector<std::string> lines);
    // Beacon markers every `lap_s` seconds over the rows, and the segment times that go with them.
    AimCsvBuilder& laps_every(double lap_s);

    AimCsvBuilder& crlf(bool on = true);
    AimCsvBuilder& quoted(bool on = true);
    AimCsvBuilder& bom(bool on = true);

    std::string text() const;
    std::vector<std::uint8_t> bytes() const;

private:
    struct Channel {
        std::string name;
        std::string unit;
        CellFn cell;
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> header_;
    std::optional<std::vector<std::string>> raw_header_;
    std::vector<Channel> channels_;
    std::size_t rows_ = 0;
    double rate_hz_ = 20.0;
    std::vector<std::string> raw_rows_;
    bool crlf_ = false;
    bool quoted_ = true;
    bool bom_ = false;
};

// A small generic CSV log: a header record, then rows, each cell as given.
std::string generic_csv(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                        const std::string& line_end = "\n");

std::vector<std::uint8_t> to_bytes(const std::string& text);

}  // namespace velmora::test_support
