#pragma once
// What an accepted pushed edit may have overwritten in the cloud: after a push answer is read
// and before it is acknowledged, the cloud's version history is asked for the edits whose
// record moved further than the push explains, and for record creates the cloud adopted.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/exchange/ack.hpp"
#include "library/exchange/push.hpp"
#include "library/exchange/records.hpp"
#include "sync/cloud_client.hpp"

namespace velmora::sync_journal {

struct PreviousValue {
    nlohmann::json value;
    nlohmann::json stamp;
    bool operator==(const PreviousValue&) const = default;
};

// One per result: nothing to tell, unread (the result is held back and its edit waits), or a value.
struct PreviousEntry {
    bool unread = false;
    std::optional<PreviousValue> value;
    bool operator==(const PreviousEntry&) const = default;
};

// One result of a push answer with the record kinds' reading of the same entry.
struct PushResult {
    library::exchange::EditResult result;
    library::exchange::records::RecordAnswer answer;
};

// One edit of a batch as it was sent: the journal's edit and its wire object.
struct SentEdit {
    library::exchange::JournalEdit edit;
    nlohmann::json wire;
    std::string wire_text;  // exactly the text sent
};

struct VersionsRead {
    enum class Kind : std::uint8_t { list, no_list, unauthorized, no_answer };
    Kind kind = Kind::no_list;
    std::vector<nlohmann::json> entries;
};

// Groups an adopted create of each record kind may have overwritten, in order.
std::span<const std::string_view> record_groups(std::string_view record_type);

VersionsRead read_versions(const sync::PassClient& client, std::string_view record_type, std::string_view id);

bool may_have_replaced(const nlohmann::json& wire, const library::exchange::EditResult& result,
                       std::uint64_t applied_before);

std::string versions_id(const library::exchange::EditResult& result,
                        const library::exchange::records::RecordAnswer& answer,
                        const library::exchange::JournalEdit* sent);

std::optional<PreviousValue> previous_in(const std::vector<nlohmann::json>& entries, std::string_view edit_id,
                                         std::string_view group);

// One entry per result in answer order; may add previous values to the record answers'
// "groups" and set `offline` or `unauthorized`. Touches neither the library nor the journal.
std::vector<PreviousEntry> previous_values(std::vector<PushResult>& results, const std::vector<SentEdit>& batch,
                                           const sync::PassClient& client, bool& offline, bool& unauthorized);

}  // namespace velmora::sync_journal
