// The name rules over arbitrary text from loggers and the cloud: file names, track and driver
// names, labels and tyre makes. None may crash, read out of bounds or loop.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "session/driver_short_name.hpp"
#include "session/session_label.hpp"
#include "session/session_name.hpp"
#include "session/session_setup.hpp"
#include "session/session_time_anchor.hpp"

// Feeds one input to the name rules in two ways: whole, as a file name, label, make or driver
// name, and split at the first bar into a pair for the rules that take two texts. Each result is
// discarded, so a run checks no returned value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('|');
    const std::string_view a = text.substr(0, cut);
    // Without a bar, a is the whole text and b is empty; the test matters because npos + 1 wraps
    // to 0. "Ann|Lee|X" gives "Ann" and "Lee|X".
    const std::string_view b = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

    (void)session_name::device_filename(text);
    session_name::SessionNameParts parts;
    parts.date = CalendarDate{2024, 5, 12};
    parts.track_name = a;
    parts.driver_name = b;
    parts.device_filename = text;
    (void)session_name::standardised_session_name(parts);
    (void)session_label::normalize_label(text);
    (void)session_label::split_numbered(text);
    (void)session_setup::tire_make_name(text);
    (void)session_setup::tire_make_sort_key(text);
    (void)session_time_anchor::device_clock_from_metadata(a, b);

    (void)driver_short_name::split_driver_name(text);
    // Holds the name composed from the same a and b, so the call below starts from one already in
    // use.
    const std::string in_use[] = {std::string(a), driver_short_name::compose_name(a, std::nullopt, b)};
    (void)driver_short_name::with_identifier(a, std::nullopt, b, in_use);
    const std::unordered_set<std::string> taken{"AAA"};
    (void)driver_short_name::generate_short_name(a, b, taken);
    return 0;
}
