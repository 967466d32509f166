/*
 * Tracks running chats by request id and lets another thread stop them through a shared notice.
 * start registers a chat and finish removes it; a cancel in between sets the notice, while a
 * cancel that finds no running chat is remembered and makes the next start with that id return
 * none.
 */
#include "app/assistant_chats.hpp"

#include <algorithm>

namespace velmora::app {

void CancelNotice::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_all();
}

bool CancelNotice::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
}

bool CancelNotice::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once for a notice given before the wait and ignores spurious
    // wakeups.
    if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
}

std::shared_ptr<CancelNotice> AssistantChats::start(const std::string& id) {
    auto reg = register_.lock();
    if (!reg) return nullptr;
    auto& r = **reg;
    // Erasing uses the cancel up, so it stops one start and a later one with the same id runs.
    if (r.remembered.erase(id) > 0) return nullptr;
    auto notice = std::make_shared<CancelNotice>();
    r.running[id] = notice;
    return notice;
}

void AssistantChats::cancel(const std::string& id) {
    auto reg = register_.lock();
    if (!reg) return;
    auto& r = **reg;
    if (auto it = r.running.find(id); it != r.running.end()) {
        it->second->notify();
        return;
    }
    const std::int64_t now = now_ms_();
    // A cancel remembered at 1000 is removed by a cancel arriving at 121000 or later; start does
    // not look at the age.
    std::erase_if(r.remembered, [&](const auto& e) { return now - e.second >= kRememberMs; });
    while (r.remembered.size() >= kRememberMax) {
        auto oldest = std::ranges::min_element(r.remembered, {}, [](const auto& e) { return e.second; });
        r.remembered.erase(oldest);
    }
    r.remembered[id] = now;
}

void AssistantChats::finish(const std::string& id) {
    auto reg = register_.lock();
    if (!reg) return;
    (*reg)->running.erase(id);
}

void AssistantChats::cancel_all() {
    auto reg = register_.lock();
    if (!reg) return;
    for (auto& [id, notice] : (*reg)->running) notice->notify();
    (*reg)->remembered.clear();
}

std::size_t AssistantChats::running_count() {
    auto reg = register_.lock();
    return reg ? (*reg)->running.size() : 0;
}

std::size_t AssistantChats::remembered_count() {
    auto reg = register_.lock();
    return reg ? (*reg)->remembered.size() : 0;
}

}  // namespace velmora::app
