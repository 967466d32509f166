#pragma once
// The fake cloud's journal exchange: one in-memory store per account that takes pushed edits
// (a group keeps the last writer's value; an edit based on an older value than the group
// holds loses unless it was made later), keeps a version history, and hands out the changes
// and the session weather as paged feeds with horizons.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

class FakeCloud;
struct RecordedRequest;

class FakeJournal {
public:
    // Adds POST /sync/push, GET /sync/changes, GET /sync/versions/:kind/:id and
    // GET /sync/session-weather to the cloud.
    void install(FakeCloud& cloud);

    // Records and weather rows per page of the feeds.
    void set_page_size(std::size_t size);
    // A refusal reason for an edit (its wire object), or none to let it through.
    void refuse_when(std::function<std::optional<std::string>(const nlohmann::json& edit)> rule);
    // A value another device gave a record's group, as the feed then carries it.
    void seed(const std::string& user_id, const std::string& record_type, const std::string& record_id,
              const std::string& group, nlohmann::json value);
    // A weather row of the account (a CloudWeather object).
    void add_weather(const std::string& user_id, nlohmann::json row);

    // The account's value of a record's group, none when it holds none.
    std::optional<nlohmann::json> value(const std::string& user_id, const std::string& record_type,
                                        const std::string& record_id, const std::string& group) const;
    std::size_t edits_received() const;

private:
    struct Group {
        nlohmann::json value;
        nlohmann::json stamp;
    };
    struct Record {
        std::string record_type;
        std::string record_id;
        std::string session_id;
        std::int64_t revision = 0;
        std::uint64_t changed = 0;  // the feed position of its last change
        std::map<std::string, Group> groups;
        nlohmann::json lap;  // null for sessions
    };
    struct Account {
        std::map<std::pair<std::string, std::string>, Record> records;
        std::map<std::string, nlohmann::json> results;  // by edit id: a resent edit gets its first answer
        // By record type and id, oldest first.
        std::map<std::pair<std::string, std::string>, std::vector<nlohmann::json>> versions;
        std::vector<std::pair<std::uint64_t, nlohmann::json>> weather;
        std::uint64_t position = 0;
    };

    nlohmann::json apply(Account& account, const std::string& device_id, const nlohmann::json& edit);
    std::string user_of(FakeCloud& cloud, const RecordedRequest& request) const;

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::size_t page_size_ = 100;
    std::size_t edits_received_ = 0;
    std::function<std::optional<std::string>(const nlohmann::json&)> refuse_;
};

}  // namespace velmora::testing
