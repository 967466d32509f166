#pragma once
// The cloud's ids of the pulled drivers, kart profiles, weight readings and track-log entries
// become the keys of their local rows and go into the routes that address them again. The
// cloud may write a UUID in any of its text forms; stored, each is one text, so that the
// rows can be found and addressed.
#include "library/exchange/feed.hpp"
#include "library/exchange/records.hpp"

namespace velmora::sync_journal {

// Every id of a record of those kinds that reads as a UUID, in the page and its extras (the
// records, their facts and the driver a weight reading names, the record tombstones), in the
// lower-case hyphenated form. An id that does not read stays as it came: the journal sets such
// a record aside with a warning and stores nothing of it. A session record's id (and the
// session id it carries) is made canonical the same way; one that does not read is taken
// out of the page here, with a warning.
void canonical_record_ids(library::exchange::PullPage& page, library::exchange::records::PageExtras& extras);

}  // namespace velmora::sync_journal
