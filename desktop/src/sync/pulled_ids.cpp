#include "sync/pulled_ids.hpp"

#include <string>

#include "base/uuid.hpp"
#include "library/edits/record_rows.hpp"

namespace velmora::sync_journal {
namespace {

void make_canonical(std::string& id) {
    if (auto canonical = uuid::canonical(id)) id = std::move(*canonical);
}

}  // namespace

void canonical_record_ids(library::journal::PullPage& page, library::journal::records::PageExtras& extras) {
    namespace records = library::journal::records;
    for (auto& record : page.records)
        if (records::is_record_type(record.record_type)) make_canonical(record.record_id);
    for (auto& stone : extras.record_tombstones)
        if (records::is_record_type(stone.record_type)) make_canonical(stone.record_id);
    for (auto& [key, facts] : extras.facts) {
        auto& [type, id] = key;
        if (!records::is_record_type(type)) continue;
        make_canonical(id);
        if (type != "driver_weight" || !facts.is_object()) continue;
        if (const auto driver = facts.find("driver_id"); driver != facts.end() && driver->is_string()) {
            auto text = driver->get<std::string>();
            make_canonical(text);
            *driver = std::move(text);
        }
    }
}

}  // namespace velmora::sync_journal
