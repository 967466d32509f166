/*
 * Builds the displayed sentence by putting a prefix chosen by the error's kind before its message.
 */
#include "formats/parse_error.hpp"

namespace velmora {

std::string ParseError::text() const {
    switch (kind) {
        case Kind::Csv: return "CSV parsing error: " + message;
        case Kind::MissingColumn: return "Missing required column: " + message;
        case Kind::InvalidData: return "Invalid data format: " + message;
        case Kind::Io: return "IO error: " + message;
        case Kind::Zip: return "Zip error: " + message;
        case Kind::Limit: return "file exceeds a parse limit: " + message;
    }
    // Reached only when kind holds none of the listed values.
    return message;
}

}  // namespace velmora
