/*
 * Puts the kind's prefix before the message; a kind outside the three enumerators yields the bare
 * message.
 */
#include "library/store/error.hpp"

namespace velmora::library {

std::string LibraryError::text() const {
    switch (kind) {
        case Kind::Sqlite: return "sqlite: " + message;
        case Kind::Io: return "io: " + message;
        case Kind::Schema: return "schema: " + message;
    }
    return message;
}

}  // namespace velmora::library
