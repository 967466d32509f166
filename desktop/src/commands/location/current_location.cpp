/*
 * Asks the platform's location provider for one position and turns whatever comes back into a
 * LocationAnswer. The calling thread posts the start of the request to the main thread, then
 * blocks on a shared AnswerSlot until a report arrives, the sending side goes away or the wait
 * runs out. The provider's callback fills the slot through a shared Sender. A report passes
 * through answer_for, which checks the coordinates, and the command hands the result on as JSON.
 * Since the caller blocks while the main thread does its part, the request has to come from
 * another thread.
 */
#include "commands/location/current_location.hpp"

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/dispatcher.hpp"
#include "commands/common/take.hpp"
#include "log/desktop_log.hpp"

namespace velmora::commands::location {
namespace {

constexpr std::string_view kTarget = "velmora_desktop::commands::location";

// The one-shot answer of a request. The service's side holds the sender; when every copy of
// it is gone without an answer, the channel counts as closed.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<platform::LocationReport> report;
    bool closed = false;
};

// Held through a shared_ptr because the callback has to be copyable while the closing must happen
// once: only the end of the last holder runs the destructor. Copying the object itself is
// forbidden, as each copy's end would close the slot early.
class Sender {
public:
    explicit Sender(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        {
            std::lock_guard lock(slot_->mutex);
            slot_->closed = true;
        }
        slot_->changed.notify_all();
    }
    // The first answer counts; later ones are dropped.
    void send(platform::LocationReport report) {
        {
            std::lock_guard lock(slot_->mutex);
            if (slot_->report || slot_->closed) return;
            slot_->report = std::move(report);
        }
        slot_->changed.notify_all();
    }

private:
    std::shared_ptr<AnswerSlot> slot_;
};

}  // namespace

std::string_view status_name(LocationAnswer::Status status) {
    switch (status) {
    case LocationAnswer::Status::found: return "found";
    case LocationAnswer::Status::denied: return "denied";
    case LocationAnswer::Status::unavailable: return "unavailable";
    case LocationAnswer::Status::unsupported: return "unsupported";
    }
    // Reached only by a value outside the enumerators; it reads as no position.
    return "unavailable";
}

nlohmann::ordered_json LocationAnswer::to_value() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = std::string(status_name(status));
    if (status == Status::found) {
        out["lat"] = lat;
        out["lon"] = lon;
    }
    return out;
}

LocationAnswer answer_for(const platform::LocationReport& report) {
    using Kind = platform::LocationReport::Kind;
    switch (report.kind) {
    case Kind::Denied: return {LocationAnswer::Status::denied};
    case Kind::Failed: return {LocationAnswer::Status::unavailable};
    case Kind::Fix:
        // The limits are inclusive: a latitude of 90.0 passes, 90.5 becomes unavailable. NaN and
        // infinity are turned away before the range is looked at.
        if (std::isfinite(report.lat) && std::isfinite(report.lon) && std::fabs(report.lat) <= 90.0 &&
            std::fabs(report.lon) <= 180.0)
            return {LocationAnswer::Status::found, report.lat, report.lon};
        return {LocationAnswer::Status::unavailable};
    }
    return {LocationAnswer::Status::unavailable};
}

LocationAnswer current_location(platform::LocationProvider* provider, platform::MainThread& main_thread,
                                std::chrono::milliseconds wait) {
    if (!provider) {
        desktop_log::info(kTarget, "current location", {{"answer", "unavailable"}});
        return {LocationAnswer::Status::unavailable};
    }
    if (!provider->services_enabled()) {
        desktop_log::info(kTarget, "current location: Location Services are off");
        return {LocationAnswer::Status::denied};
    }
    // The id ties the later finish to this start, so that requests running side by side can be
    // told apart.
    const std::uint64_t id = NEXT_ID.fetch_add(1);
    auto slot = std::make_shared<AnswerSlot>();
    auto sender = std::make_shared<Sender>(slot);
    // The sender is moved into the task, so this function keeps only the slot. If the task or the
    // provider's callback is dropped without an answer, the slot closes and the wait below ends
    // early instead of lasting its full time.
    main_thread.post([provider, &main_thread, id, sender = std::move(sender)]() mutable {
        if (!main_thread.is_main_thread()) {
            sender->send({platform::LocationReport::Kind::Failed, 0, 0, "not on the main thread"});
            return;
        }
        provider->start(id, [sender](platform::LocationReport r) { sender->send(std::move(r)); });
    });

    LocationAnswer answer{LocationAnswer::Status::unavailable};
    {
        std::unique_lock lock(slot->mutex);
        // The predicate covers an answer that came before the wait began as well as wake-ups
        // without cause. False means the time ran out with neither a report nor a closed slot.
        const bool settled = slot->changed.wait_for(lock, wait, [&] { return slot->report || slot->closed; });
        if (slot->report) {
            answer = answer_for(*slot->report);
        } else if (!settled) {
            lock.unlock();
            desktop_log::info(kTarget, "current location: no answer in time");
        }
    }
    // Posted on each way out of the wait, a time-out included, so a request that was started is
    // also ended. It is queued after the start.
    main_thread.post([provider, id] { provider->finish(id); });
    desktop_log::info(kTarget, "current location", {{"answer", status_name(answer.status)}});
    return answer;
}

void add_location_commands(app::Dispatcher& dispatcher, platform::LocationProvider* provider,
                           std::chrono::milliseconds wait) {
    dispatcher.add("current_location", [provider, wait](app::Invocation& inv) -> app::CommandResult {
        VELMORA_TAKE(handle, inv.shell<app::AppHandle>("app"));
        return current_location(provider, handle->main_thread, wait).to_value();
    });
}

}  // namespace velmora::commands::location
