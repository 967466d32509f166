#include "formats/telemetry_data.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <tuple>

#include "formats/key_intern.hpp"

namespace velmora {

std::string_view time_base_text(TimeBase base) {
    switch (base) {
        case TimeBase::Live: return "live";
        case TimeBase::Synthesized: return "synthesized";
        case TimeBase::None: return "none";
    }
    return "none";
}

std::optional<TimeBase> time_base_from_text(std::string_view text) {
    if (text == "live") return TimeBase::Live;
    if (text == "synthesized") return TimeBase::Synthesized;
    if (text == "none") return TimeBase::None;
    return std::nullopt;
}

std::string_view slot_key(Slot slot) { return kSlotKeys[static_cast<std::size_t>(slot)]; }

std::optional<Slot> slot_from_key(std::string_view key) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (kSlotKeys[i] == key) return static_cast<Slot>(i);
    }
    return std::nullopt;
}

std::optional<Slot> folded_slot(std::string_view key) {
    struct Fold {
        std::string_view key;
        Slot slot;
    };
    static constexpr Fold kFolds[] = {
        {"latacc", Slot::LatG},        {"lonacc", Slot::LonG},           {"tps", Slot::Throttle},
        {"brake_pressure", Slot::Brake}, {"steering_angle", Slot::Steering}, {"h2o_temp", Slot::WaterTemp},
        {"exhaust_temp", Slot::Egt},   {"cylinder_head_temp", Slot::Cht},
    };
    for (const auto& f : kFolds) {
        if (f.key == key) return f.slot;
    }
    return std::nullopt;
}

ExtrasKey::ExtrasKey(std::string_view text) {
    if (auto id = key_intern::intern(text)) {
        id_ = *id;
    } else {
        text_ = std::string(text);
    }
}

std::string_view ExtrasKey::text() const { return id_ == kNotInterned ? std::string_view(text_) : key_intern::text(id_); }

// A run of entry storage shared by the Extras that took their room from it, and by the thread
// whose arena hands it out while it is that thread's current block. Only that thread takes
// room from it, so `used` needs no lock; `users` is counted down by every thread that drops
// one (the arena holds the counts of the Extras it may still hand room to, see Arena).
struct detail::ExtrasBlock {
    using Entry = Extras::Entry;
    std::atomic<std::uint32_t> users;
    std::uint32_t capacity;  // entries
    std::uint32_t used = 0;

    static constexpr std::size_t kEntriesOffset = 16;
    static constexpr std::size_t kEntryBytes = sizeof(Entry);
    static_assert(alignof(Entry) <= kEntriesOffset);

    Entry* entries() { return reinterpret_cast<Entry*>(reinterpret_cast<unsigned char*>(this) + kEntriesOffset); }

    // A block of room for `capacity` entries, held by `users`.
    static ExtrasBlock* make(std::size_t capacity, std::uint32_t users) {
        void* raw = ::operator new(kEntriesOffset + capacity * sizeof(Entry));
        return ::new (raw) ExtrasBlock{{users}, static_cast<std::uint32_t>(capacity)};
    }
    // Gives up `counts` of the block's users; the last one frees it.
    static void drop(ExtrasBlock* block, std::uint32_t counts = 1) noexcept {
        if (block->users.fetch_sub(counts, std::memory_order_acq_rel) == counts) {
            block->~ExtrasBlock();
            ::operator delete(block);
        }
    }
};

namespace {

using Block = detail::ExtrasBlock;
constexpr std::size_t kBlockEntries = (Extras::kBlockBytes - Block::kEntriesOffset) / Block::kEntryBytes;
// Larger Extras get a block of their own, so that a shared block is never mostly one of them.
constexpr std::size_t kOwnBlockEntries = kBlockEntries / 4;

// The block a thread is handing out room from.
//
// A block cannot serve more Extras than it has entries, so it is made holding a count for each
// of them besides the arena's own, and the arena hands those out without touching the shared
// count: an atomic add per point is a locked instruction that the build of millions of points
// would wait on. The counts it never handed out go when the block stops being current.
struct Arena {
    Block* current = nullptr;
    std::uint32_t unhanded = 0;  // of the current block's counts

    Block* fresh() {
        retire();
        current = Block::make(kBlockEntries, static_cast<std::uint32_t>(kBlockEntries) + 1);
        unhanded = static_cast<std::uint32_t>(kBlockEntries);
        return current;
    }
    void hand_out() {
        assert(unhanded > 0);
        --unhanded;
    }
    void retire() noexcept {
        if (current) Block::drop(current, unhanded + 1);
        current = nullptr;
        unhanded = 0;
    }
    ~Arena() { retire(); }
};
thread_local Arena arena;

}  // namespace

void Extras::grow_to(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many extras values");
    Block* const current = arena.current;
    // The room last handed out by this thread's block: it grows in place.
    if (block_ != nullptr && block_ == current && data_ + capacity_ == current->entries() + current->used &&
        n - capacity_ <= current->capacity - current->used) {
        current->used += static_cast<std::uint32_t>(n - capacity_);
        capacity_ = static_cast<std::uint32_t>(n);
        return;
    }
    Block* block;
    Entry* room;
    if (n > kOwnBlockEntries) {
        block = Block::make(n, 1);
        block->used = static_cast<std::uint32_t>(n);
        room = block->entries();
    } else {
        // The thread's hold on its full block goes; the Extras in it keep it alive.
        block = current == nullptr || current->capacity - current->used < n ? arena.fresh() : current;
        room = block->entries() + block->used;
        block->used += static_cast<std::uint32_t>(n);
        arena.hand_out();
    }
    if (size_ > 0) std::memcpy(static_cast<void*>(room), data_, size_ * sizeof(Entry));
    release();
    data_ = room;
    capacity_ = static_cast<std::uint32_t>(n);
    block_ = block;
}

void Extras::release() noexcept {
    if (block_) Block::drop(block_);
    block_ = nullptr;
    data_ = nullptr;
    capacity_ = 0;
}

Extras::Extras(const Extras& other)
    : local_(other.local_ ? std::make_unique<std::vector<std::string>>(*other.local_) : nullptr) {
    if (other.size_ > 0) {
        grow_to(other.size_);
        std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(Entry));
        size_ = other.size_;
    }
}

Extras& Extras::operator=(const Extras& other) {
    if (this != &other) {
        Extras copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Extras& Extras::operator=(Extras&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        block_ = std::exchange(other.block_, nullptr);
        local_ = std::move(other.local_);
    }
    return *this;
}

std::uint32_t Extras::own_id(const ExtrasKey& key) {
    if (!local_) local_ = std::make_unique<std::vector<std::string>>();
    // An erased key leaves its text behind: reuse it rather than grow the list.
    auto it = std::find(local_->begin(), local_->end(), key.text_);
    if (it == local_->end()) it = local_->insert(it, key.text_);
    return kLocalBit | static_cast<std::uint32_t>(it - local_->begin());
}

Extras::Entry* Extras::find(std::string_view key) const {
    return std::lower_bound(data_, data_ + size_, key, [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
}

void Extras::insert_at(std::size_t at, Entry e) {
    make_room();
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(Entry));
    data_[at] = e;
    ++size_;
}

void Extras::set(std::string_view key, double value) {
    // An existing key is replaced without resolving the text to an id.
    if (size_ > 0 && !(key_of(data_[size_ - 1]) < key)) {
        Entry* it = find(key);
        if (it != data_ + size_ && key_of(*it) == key) {
            it->set_value(value);
            return;
        }
    }
    set(ExtrasKey(key), value);
}

void Extras::set(const ExtrasKey& key, double value) {
    const std::string_view text = key.text();
    // Readers mostly write keys in ascending order: append without a search.
    std::size_t at = size_;
    if (size_ > 0 && !(key_of(data_[size_ - 1]) < text)) {
        Entry* it = find(text);
        if (it != data_ + size_ && key_of(*it) == text) {
            it->set_value(value);
            return;
        }
        at = static_cast<std::size_t>(it - data_);
    }
    Entry e{id_for(key), {}};
    e.set_value(value);
    insert_at(at, e);
}

void Extras::append_in_order(std::string_view key, double value) { append_in_order(ExtrasKey(key), value); }

std::optional<double> Extras::get(std::string_view key) const {
    const Entry* it = find(key);
    if (it != data_ + size_ && key_of(*it) == key) return it->value();
    return std::nullopt;
}

bool Extras::contains(std::string_view key) const {
    const Entry* it = find(key);
    return it != data_ + size_ && key_of(*it) == key;
}

bool Extras::erase(std::string_view key) {
    Entry* it = find(key);
    if (it == data_ + size_ || key_of(*it) != key) return false;
    std::memmove(static_cast<void*>(it), it + 1, static_cast<std::size_t>(data_ + size_ - (it + 1)) * sizeof(Entry));
    --size_;
    return true;
}

bool Extras::operator==(const Extras& other) const {
    if (!same_keys(other)) return false;
    for (std::size_t i = 0; i < size_; ++i) {
        if (data_[i].value() != other.data_[i].value()) return false;
    }
    return true;
}

// The rest of same_keys() from the first entry whose ids do not settle it.
bool Extras::same_keys_from(const Extras& other, std::size_t from) const {
    for (std::size_t i = from; i < size_; ++i) {
        const std::uint32_t a = data_[i].id;
        const std::uint32_t b = other.data_[i].id;
        // Interned ids are unique per text; a key kept locally is compared by its text.
        if (a == b && !(a & kLocalBit)) continue;
        if (!((a | b) & kLocalBit) || key_of(data_[i]) != other.key_of(other.data_[i])) return false;
    }
    return true;
}

std::optional<double> TelemetryPoint::value(std::string_view key) const {
    if (auto slot = slot_from_key(key)) {
        if (auto v = (*this)[*slot]) return v;
    }
    return extras.get(key);
}

}  // namespace velmora
