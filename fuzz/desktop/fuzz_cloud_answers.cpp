// Reads arbitrary bytes as the cloud's answers that the desktop reads whole: the track lists,
// neighbours, track facts and search hits, the cloud session list, fingerprint, trash and class
// answers, and the people lists. Whatever reads must write and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/record_codec.hpp"
#include "library/people/people_json.hpp"
#include "sync/sessions_down_records.hpp"
#include "sync/track_records.hpp"

namespace {

namespace down = velmora::sync_sessions_down;
namespace people = velmora::library::people;

template <class T>
void round_trip(std::string_view text) {
    auto read = velmora::record_codec::from_text<T>(text);
    if (!read) return;
    auto again = velmora::record_codec::from_text<T>(velmora::record_codec::to_text(*read));
    if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velmora::sync_tracks::read_track_list(text);
    (void)velmora::sync_tracks::read_neighbours(text);
    if (auto info = velmora::sync_tracks::read_track_info(text)) (void)info->shown_short_name();
    (void)velmora::sync_tracks::read_search_hits(text);
    (void)down::read_record<down::ListPage>(text);
    (void)down::read_record<down::FingerprintsPage>(text);
    (void)down::read_record<down::TrashState>(text);
    (void)down::read_record<down::CloudClass>(text);
    round_trip<std::vector<people::CloudDriver>>(text);
    round_trip<std::vector<people::CloudKartProfile>>(text);
    return 0;
}
