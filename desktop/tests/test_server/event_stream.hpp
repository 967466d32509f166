#pragma once
// The test server's event sink: every event and channel message of the program goes to each
// open server-sent event stream, in order, as the front end's test binding reads them:
//   event: <name>\ndata: <payload JSON>\n\n
//   event: __channel\ndata: {"id":<channel id>,"message":<message JSON>}\n\n
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/interfaces.hpp"

namespace velmora::test_server {

class EventStream final : public platform::EventSink {
public:
    class Subscriber {
    public:
        // The next block of stream text; none once the stream closed. Waits at most
        // `wait_ms`; an empty text when nothing came.
        std::optional<std::string> next(int wait_ms);

    private:
        friend class EventStream;
        EventStream* owner_ = nullptr;
        std::deque<std::string> queue_;
    };

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    // Ends every stream.
    void close();

    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
    bool send_channel(std::uint64_t channel_id, std::string message_json) override;

    // One event in stream form; every line of the data gets its own "data: ".
    static std::string frame(std::string_view event, std::string_view data);

private:
    void publish(std::string text);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace velmora::test_server
