// Reads arbitrary bytes as the cloud's journal answers: a change-feed page with the record
// kinds' extras, and one push result with its record answer. Whatever reads must keep the
// invariants the journal relies on: groups come out once each in byte order, and a read page
// writes and reads back to the same page.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/record_codec.hpp"
#include "library/exchange/ack.hpp"
#include "library/exchange/feed.hpp"
#include "library/exchange/records.hpp"

namespace exchange = velmora::library::exchange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto page = exchange::read_pull_page(text)) {
        for (const auto& record : page->records) {
            const auto groups = record.sorted_groups();
            for (std::size_t i = 1; i < groups.size(); ++i) {
                const auto& a = groups[i - 1].first;
                const auto& b = groups[i].first;
                if (!(std::string_view(a) < std::string_view(b))) std::abort();
            }
        }
        auto again = exchange::read_pull_page(velmora::record_codec::to_text(*page));
        if (!again || *again != *page) std::abort();
    }
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return 0;
    (void)exchange::records::PageExtras::from_page(parsed);
    (void)exchange::records::record_answer_of(parsed);
    (void)exchange::read_edit_result(parsed);
    return 0;
}
