#pragma once
#include <string>

namespace velmora {

// The readers' one error type. `message` is the payload's own display text.
struct ParseError {
    enum class Kind { Csv = 0, MissingColumn = 1, InvalidData = 2, Io = 3, Zip = 4, Limit = 5 };
    Kind kind;
    std::string message;

    static ParseError csv(std::string m) { return {Kind::Csv, std::move(m)}; }
    static ParseError missing_column(std::string column) { return {Kind::MissingColumn, std::move(column)}; }
    static ParseError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }
    static ParseError io(std::string m) { return {Kind::Io, std::move(m)}; }
    static ParseError zip(std::string m) { return {Kind::Zip, std::move(m)}; }
    static ParseError limit(std::string m) { return {Kind::Limit, std::move(m)}; }

    // The user-facing sentence, e.g. "Invalid data format: {message}".
    std::string text() const;
    bool operator==(const ParseError&) const = default;
};

}  // namespace velmora
