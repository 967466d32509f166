/*
 * Builds the display text for each kind of journal error.
 */
#include "library/journal/error.hpp"

namespace velmora::library::journal {

std::string JournalError::text() const {
    switch (kind) {
        case Kind::Storage: return storage.text();
        case Kind::SessionNotFound: return "session not found";
        case Kind::LiveTwin: return "the same file is live as session " + message;
        case Kind::Invalid:
        case Kind::Conflict: break;
    }
    // A kind without its own return above ends here, so its message must be complete.
    return message;
}

}  // namespace velmora::library::journal
