#include "formats/key_intern.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::key_intern {

// Fixed in place, so that text() reads it without a lock while new ids are added.
constinit std::string_view detail::texts[kMaxKeys]{};

namespace {

using detail::texts;

// Open addressing at a load of at most one half, so that a probe always meets an empty slot.
constexpr std::size_t kSlots = 2 * kMaxKeys;
static_assert((kSlots & (kSlots - 1)) == 0);

// A slot holds id + 1, 0 when empty. A slot is written once, under the mutex, after the text
// of its id: a reader that loads the id with acquire sees the text. Readers never lock, so
// parses on several threads do not contend for a cache line once their keys are known.
constinit std::atomic<std::uint32_t> g_slots[kSlots]{};
constinit std::mutex g_mutex;
// Written under g_mutex; read without it by count().
constinit std::atomic<std::uint32_t> g_count = 0;
constinit std::size_t g_text_bytes = 0;  // under g_mutex

// The storage of the texts: a deque never moves its elements. Never destroyed, so that a
// key read during static destruction stays valid.
std::deque<std::string>& storage() {
    static auto* stored = new std::deque<std::string>();
    return *stored;
}

// The slot holding `text`, else the empty slot where it would go.
std::size_t probe(std::string_view text, std::size_t hash, std::uint32_t& found) {
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        const std::uint32_t s = g_slots[i].load(std::memory_order_acquire);
        if (s == 0 || texts[s - 1] == text) {
            found = s;
            return i;
        }
    }
}

}  // namespace

std::optional<std::uint32_t> intern(std::string_view text) {
    if (text.size() > kMaxKeyBytes) return std::nullopt;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::uint32_t found = 0;
    probe(text, hash, found);
    if (found != 0) return found - 1;

    std::lock_guard lock(g_mutex);
    // Another thread may have added it since the probe above; slots change only under the lock.
    const std::size_t slot = probe(text, hash, found);
    if (found != 0) return found - 1;
    const std::uint32_t id = g_count.load(std::memory_order_relaxed);
    if (id >= kMaxKeys || g_text_bytes + text.size() > kMaxTextBytes) return std::nullopt;
    const std::string& stored = storage().emplace_back(text);
    g_text_bytes += text.size();
    texts[id] = stored;
    g_slots[slot].store(id + 1, std::memory_order_release);
    g_count.store(id + 1, std::memory_order_release);
    return id;
}

std::uint32_t count() { return g_count.load(std::memory_order_acquire); }

}  // namespace velmora::key_intern
