/*
 * Copies each published text into one queue per subscriber, where that subscriber waits for its
 * own next text. emit and send_channel build a block with frame and hand it to publish, which
 * queues it under the mutex and then wakes the waiters. That mutex also guards the subscriber list
 * and the closed flag; subscribers reach it through the owner pointer, so the stream must outlive
 * their calls.
 */
#include "test_server/event_stream.hpp"

#include <chrono>

namespace velmora::test_server {

std::optional<std::string> EventStream::Subscriber::next(int wait_ms) {
    std::unique_lock lock(owner_->mutex_);
    owner_->changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                              [&] { return owner_->closed_ || !queue_.empty(); });
    // The queue is looked at before the closed flag, so blocks published before close are still
    // delivered.
    if (!queue_.empty()) {
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        return text;
    }
    if (owner_->closed_) return std::nullopt;
    return std::string();
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe() {
    auto s = std::make_shared<Subscriber>();
    s->owner_ = this;
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(s);
}

void EventStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

// A line break in the data would end its field, so "a\nb" becomes "data: a" and "data: b", then
// the blank line that ends the event.
std::string EventStream::frame(std::string_view event, std::string_view data) {
    std::string out = "event: " + std::string(event) + "\n";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
    return out;
}

void EventStream::publish(std::string text) {
    {
        std::lock_guard lock(mutex_);
        for (auto& s : subscribers_) s->queue_.push_back(text);
    }
    changed_.notify_all();
}

std::expected<void, std::string> EventStream::emit(std::string_view event, std::string payload_json) {
    publish(frame(event, payload_json));
    return {};
}

bool EventStream::send_channel(std::uint64_t channel_id, std::string message_json) {
    publish(frame("__channel", "{\"id\":" + std::to_string(channel_id) + ",\"message\":" + message_json + "}"));
    return true;
}

}  // namespace velmora::test_server
