#pragma once
// The parsed logger file that every reader returns and the import consumes.
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/key_intern.hpp"
#include "formats/lap_type.hpp"
#include "base/utc_time.hpp"

namespace velmora {

// How far a recording's GPS time can be trusted (stored as its text).
enum class TimeBase : std::uint8_t { Live = 0, Synthesized = 1, None = 2 };
std::string_view time_base_text(TimeBase base);
std::optional<TimeBase> time_base_from_text(std::string_view text);

// The 16 standard channel slots, in their fixed order; their names are also channel keys.
enum class Slot : std::uint8_t {
    GpsLat, GpsLon, GpsSpeed, GpsHeading, GpsAltitude, Speed, Rpm, Throttle, Brake, Steering,
    LatG, LonG, WaterTemp, Egt, Cht, OilTemp,
};
inline constexpr std::size_t kSlotCount = 16;
inline constexpr std::array<std::string_view, kSlotCount> kSlotKeys{
    "gps_lat", "gps_lon", "gps_speed", "gps_heading", "gps_altitude", "speed", "rpm", "throttle",
    "brake", "steering", "lat_g", "lon_g", "water_temp", "egt", "cht", "oil_temp",
};
std::string_view slot_key(Slot slot);
std::optional<Slot> slot_from_key(std::string_view key);

// The alternative spellings readers fold into a standard slot ("latacc" -> lat_g, ...).
// Readers decide the order in which they try a spelling against the slot's own key.
std::optional<Slot> folded_slot(std::string_view key);

// A channel key resolved once, for readers that write the same keys into many points: the
// Extras calls that take one skip the lookup of the key's text.
class ExtrasKey {
public:
    explicit ExtrasKey(std::string_view text);
    std::string_view text() const;
    // Whether the shared key table holds it: nearly always, short of a table full of keys.
    bool interned() const { return id_ != kNotInterned; }
    // An interned key as a writer stores it, for a loop that writes many entries from a
    // table of its own and would otherwise reach each key through a pointer.
    struct Interned {
        std::uint32_t id;
    };
    Interned as_interned() const {
        assert(interned());
        return Interned{id_};
    }

private:
    friend class Extras;
    static constexpr std::uint32_t kNotInterned = 0xFFFF'FFFF;
    std::uint32_t id_ = kNotInterned;
    std::string text_;  // only for a key the shared key table had no room for
};

namespace detail {
struct ExtrasBlock;
}

// Further channel values of one instant, by channel key, iterated in key byte order.
// Points carry tens of extras each and a file holds up to millions of points, so an entry is
// kept as small as it can be: a key id and the value's bytes, 12 bytes. Keys are ids in one
// process-wide table (key_intern) rather than in a table per parse, because Extras travel on
// their own (copied between points, laps, tests and the store) and every one of them would
// otherwise have to carry a reference to its table. That table is bounded; a key it has no
// room for (a hostile file's thousands of names, or a process that met very many) is kept in
// the Extras itself, so correctness never depends on the table's room, only speed does.
//
// Entries do not get an allocation each: the Extras that a thread writes one after another
// take their entries from a shared block, freed once the last of them is gone. Freeing a
// parsed file then costs one free per block rather than one per sample, each a likely cache
// miss in the allocator. A block is small (kBlockBytes), so the few Extras a caller keeps
// from many it drops hold little memory; a large Extras gets a block of its own.
class Extras {
public:
    struct Item {
        std::string_view key;
        double value;
    };
    class Iterator;
    static constexpr std::size_t kBlockBytes = 8 << 10;

    Extras() = default;
    Extras(const Extras& other);
    Extras& operator=(const Extras& other);
    Extras(Extras&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          block_(std::exchange(other.block_, nullptr)),
          local_(std::move(other.local_)) {}
    Extras& operator=(Extras&& other) noexcept;
    // Most points that die hold no block (moved from, or with no extras): no call for those.
    ~Extras() {
        if (block_) release();
    }

    void set(std::string_view key, double value);  // replaces an existing value
    void set(const ExtrasKey& key, double value);
    // Appends an entry whose key sorts after every key present (the caller's guarantee):
    // readers that write a point's extras in key order skip the search of set().
    void append_in_order(std::string_view key, double value);
    void append_in_order(const ExtrasKey& key, double value);
    // Appends up to `n` entries in key order (as append_in_order) into room made at once,
    // through a pointer of the writer's own: a reader writing a point's tens of values then
    // neither checks for room nor loads and stores the size around every entry. The entries
    // count from the writer's end on; nothing else may touch the Extras meanwhile.
    class InOrderWriter;
    InOrderWriter append_in_order(std::size_t n);
    std::optional<double> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    bool erase(std::string_view key);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void reserve(std::size_t n) {
        if (n > capacity_) grow_to(n);
    }
    Iterator begin() const;
    Iterator end() const;
    // Same keys in the same order with equal values (NaN is never equal, as for doubles).
    bool operator==(const Extras& other) const;
    // Same keys in the same order, whatever the values. Inline and by ids: readers and the
    // re-cut ask it of nearly every sample against the one before.
    bool same_keys(const Extras& other) const;
    // At least as many as the distinct keys held outside the shared key table (an erased one
    // may still be counted). Read from the Extras itself, without its entries.
    std::size_t own_key_bound() const { return local_ ? local_->size() : 0; }

private:
    static constexpr std::uint32_t kLocalBit = 0x8000'0000;
    struct Entry {
        std::uint32_t id;  // an interned id, or kLocalBit | index into local_
        std::uint32_t bits[2];  // the value's bytes: an entry needs no 8-byte alignment
        double value() const;
        void set_value(double v);
    };
    friend struct detail::ExtrasBlock;

    std::string_view key_of(const Entry& e) const {
        if (e.id & kLocalBit) return (*local_)[e.id & ~kLocalBit];
        return key_intern::text(e.id);
    }
    bool same_keys_from(const Extras& other, std::size_t from) const;
    std::uint32_t id_for(const ExtrasKey& key) { return key.id_ != ExtrasKey::kNotInterned ? key.id_ : own_id(key); }
    std::uint32_t own_id(const ExtrasKey& key);
    Entry* find(std::string_view key) const;
    // Room for at least `n` entries, the present ones kept.
    void grow_to(std::size_t n);
    // Room for one entry more, growing geometrically.
    void make_room() {
        if (size_ == capacity_) grow_to(capacity_ < 4 ? 4 : std::size_t{capacity_} * 2);
    }
    void insert_at(std::size_t at, Entry e);
    void release() noexcept;

    Entry* data_ = nullptr;  // in block_
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    detail::ExtrasBlock* block_ = nullptr;
    std::unique_ptr<std::vector<std::string>> local_;  // keys outside the shared table

    // How far past its end a writer asks for its room ahead (see append_in_order(n)).
    static constexpr std::size_t kWriteAheadBytes = 2048;
};

class Extras::Iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using reference = Item;
    struct Arrow {
        Item item;
        const Item* operator->() const { return &item; }
    };
    using pointer = Arrow;

    Iterator() = default;
    Item operator*() const { return Item{owner_->key_of(*at_), at_->value()}; }
    // The parts of an item on their own, for a walk that needs the key only now and then.
    std::string_view key() const { return owner_->key_of(*at_); }
    double value() const { return at_->value(); }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() {
        ++at_;
        return *this;
    }
    Iterator operator++(int) {
        Iterator old = *this;
        ++at_;
        return old;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

private:
    friend class Extras;
    Iterator(const Extras* owner, const Entry* at) : owner_(owner), at_(at) {}
    const Extras* owner_ = nullptr;
    const Entry* at_ = nullptr;
};

inline double Extras::Entry::value() const {
    double v;
    std::memcpy(&v, bits, sizeof v);
    return v;
}
inline void Extras::Entry::set_value(double v) { std::memcpy(bits, &v, sizeof v); }
// Forced inline: readers call it for every value of a file, and the compiler would keep the
// growth path's call around it otherwise.
[[gnu::always_inline]] inline void Extras::append_in_order(const ExtrasKey& key, double value) {
    assert(size_ == 0 || key_of(data_[size_ - 1]) < key.text());
    Entry e{id_for(key), {}};
    e.set_value(value);
    make_room();
    data_[size_++] = e;
}
class Extras::InOrderWriter {
public:
    InOrderWriter(const InOrderWriter&) = delete;
    InOrderWriter& operator=(const InOrderWriter&) = delete;
    ~InOrderWriter() { owner_.size_ = static_cast<std::uint32_t>(at_ - owner_.data_); }
    void push(const ExtrasKey& key, double value) { put(owner_.id_for(key), key, value); }
    // The same for a key given by its interned id, as a writer's own table of keys holds it.
    void push(ExtrasKey::Interned key, double value) {
        assert(at_ == owner_.data_ || owner_.key_of(at_[-1]) < key_intern::text(key.id));
        store(key.id, value);
    }

private:
    friend class Extras;
    explicit InOrderWriter(Extras& owner) : owner_(owner), at_(owner.data_ + owner.size_) {}
    void put(std::uint32_t id, [[maybe_unused]] const ExtrasKey& key, double value) {
        assert(at_ == owner_.data_ || owner_.key_of(at_[-1]) < key.text());
        store(id, value);
    }
    void store(std::uint32_t id, double value) {
        assert(at_ < owner_.data_ + owner_.capacity_);
        Entry e{id, {}};
        e.set_value(value);
        *at_++ = e;
    }
    Extras& owner_;
    Entry* at_;
};
inline Extras::InOrderWriter Extras::append_in_order(std::size_t n) {
    reserve(std::size_t{size_} + n);
    // The writers of a parse's points store one after another into room that a large file
    // last touched long before, so that nearly every line was waited for at its first store.
    // The lines that the writers of the next few points will store to are asked for now, as
    // many as this one writes. Only a hint, never read: past the block the address may be no
    // one's memory, which is why it is reckoned as a number rather than a pointer.
    const auto ahead = reinterpret_cast<std::uintptr_t>(data_ + size_) + kWriteAheadBytes;
    for (std::size_t b = 0; b < n * sizeof(Entry); b += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + b), 1);
    return InOrderWriter(*this);
}
inline Extras::Iterator Extras::begin() const { return Iterator(this, data_); }
inline Extras::Iterator Extras::end() const { return Iterator(this, data_ + size_); }
inline bool Extras::same_keys(const Extras& other) const {
    const std::size_t n = size_;
    if (n != other.size_) return false;
    const Entry* a = data_;
    const Entry* b = other.data_;
    for (std::size_t i = 0; i < n; ++i) {
        // Interned ids are unique per text; a key kept locally is compared by its text.
        if (a[i].id != b[i].id || (a[i].id & kLocalBit)) return same_keys_from(other, i);
    }
    return true;
}

// One sample instant.
//
// A file holds up to millions of points, so the standard slots are kept as plain doubles and
// a presence mask rather than as optionals (half the bytes to write, move and free). An absent
// slot's double is always zero, so the stored bytes of two points with the same values are the
// same whatever was written and cleared before.
//
// A point starts a cache line, and what nearly every walk over the samples reads (the presence
// mask, the time, the GPS position and speed) lies in its first 40 bytes: such a walk touches
// one line of a point rather than two.
struct alignas(64) TelemetryPoint {
    class SlotRef;

private:
    std::uint16_t slot_mask_ = 0;
    static_assert(kSlotCount <= 16, "the presence mask has one bit per slot");

public:
    double time_s = 0.0;  // seconds since the recording's zero: the time axis of every consumer

private:
    std::array<double, kSlotCount> slot_values_{};

public:
    UtcTime timestamp;  // absolute time as the reader can give it
    Extras extras;

    SlotRef operator[](Slot s);
    std::optional<double> operator[](Slot s) const { return slot(static_cast<std::size_t>(s)); }

    // The same by the slot's index (its position in kSlotKeys).
    bool has_slot(std::size_t i) const { return (slot_mask_ >> i) & 1u; }
    std::optional<double> slot(std::size_t i) const {
        return has_slot(i) ? std::optional<double>(slot_values_[i]) : std::nullopt;
    }
    void set_slot(std::size_t i, double v) {
        slot_values_[i] = v;
        slot_mask_ = static_cast<std::uint16_t>(slot_mask_ | (1u << i));
    }
    void set_slot(std::size_t i, std::optional<double> v) {
        if (v) set_slot(i, *v);
        else clear_slot(i);
    }
    // For a reader that fills the same slots in many points: `fill(values)` writes the value
    // of each slot in `mask` at its index, and the presence mask is updated once for them all.
    template <class Fill>
    void fill_slots(std::uint16_t mask, Fill&& fill) {
        fill(slot_values_.data());
        slot_mask_ = static_cast<std::uint16_t>(slot_mask_ | mask);
    }
    void clear_slot(std::size_t i) {
        slot_values_[i] = 0.0;
        slot_mask_ = static_cast<std::uint16_t>(slot_mask_ & ~(1u << i));
    }

    // A slot by its key, else an extras value by that key.
    std::optional<double> value(std::string_view key) const;
};

// A writable slot of a point, used as a std::optional<double> is. It refers to the point, so
// copy it into a std::optional<double> to keep a value across a later change of the point.
class TelemetryPoint::SlotRef {
public:
    SlotRef(const SlotRef&) = default;
    // Assigns the other slot's value (a reference is never re-seated).
    SlotRef& operator=(const SlotRef& other) { return *this = other.get(); }
    // A template so that `= {}` clears the slot (as it did an optional) instead of storing 0.
    template <class T>
        requires std::is_arithmetic_v<T>
    SlotRef& operator=(T v) {
        point_->set_slot(index_, static_cast<double>(v));
        return *this;
    }
    SlotRef& operator=(std::optional<double> v) {
        point_->set_slot(index_, v);
        return *this;
    }
    SlotRef& operator=(std::nullopt_t) {
        point_->clear_slot(index_);
        return *this;
    }
    void reset() { point_->clear_slot(index_); }

    std::optional<double> get() const { return point_->slot(index_); }
    operator std::optional<double>() const { return get(); }
    bool has_value() const { return point_->has_slot(index_); }
    explicit operator bool() const { return has_value(); }
    double operator*() const {
        assert(has_value());
        return point_->slot_values_[index_];
    }
    double value() const { return get().value(); }
    double value_or(double fallback) const { return has_value() ? point_->slot_values_[index_] : fallback; }

    friend bool operator==(const SlotRef& a, const SlotRef& b) { return a.get() == b.get(); }
    friend bool operator==(const SlotRef& a, const std::optional<double>& b) { return a.get() == b; }
    friend bool operator==(const SlotRef& a, double b) { return a.get() == b; }
    friend bool operator==(const SlotRef& a, std::nullopt_t) { return !a.has_value(); }

private:
    friend struct TelemetryPoint;
    SlotRef(TelemetryPoint* point, std::size_t index) : point_(point), index_(index) {}
    TelemetryPoint* point_;
    std::size_t index_;
};

inline TelemetryPoint::SlotRef TelemetryPoint::operator[](Slot s) {
    return SlotRef(this, static_cast<std::size_t>(s));
}

// For a walk over samples that reads only the first cache line of each (the mask, the time
// and the GPS slots): fetching a few points ahead keeps it from waiting on memory for every
// sample.
inline void fetch_point_ahead(std::span<const TelemetryPoint> points, std::size_t i) {
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < points.size()) __builtin_prefetch(&points[i + kAhead]);
}

struct ParsedLap {
    std::vector<TelemetryPoint> points;
    std::optional<std::vector<std::int64_t>> sector_times;  // ms
    std::int64_t lap_time_ms = 0;
    std::uint32_t lap_number = 0;  // 1-based within the file
    bool is_best_lap = false;
    std::optional<LapType> lap_type;  // preset role; readers leave it unset
};

struct ChannelInfo {
    std::string channel_key;
    std::string original_name;
    std::string unit;  // possibly empty; stored as NULL when empty
    bool operator==(const ChannelInfo&) const = default;
};

// The file's header block.
struct SessionMetadata {
    std::optional<double> duration;  // seconds
    std::vector<double> beacon_markers;
    std::vector<std::string> segment_times;
    std::optional<std::string> format;
    std::optional<std::string> session;
    std::optional<std::string> vehicle;
    std::optional<std::string> racer;
    std::optional<std::string> device_id;
    std::optional<std::string> championship;
    std::optional<std::string> comment;
    std::optional<std::string> date;  // verbatim
    std::optional<std::string> time;  // verbatim
    std::optional<std::uint32_t> sample_rate;
};

struct TelemetryData {
    std::optional<SessionMetadata> metadata;
    std::vector<ParsedLap> laps;  // in order; never re-sorted after the reader
    std::vector<ChannelInfo> channels;
    std::optional<std::string> session_name;
    std::optional<std::string> track_name;
    std::optional<UtcTime> gps_start_utc;  // the moment at which time_s read zero
    std::optional<CalendarDate> session_date;
    TimeBase time_base = TimeBase::None;
};

}  // namespace velmora
