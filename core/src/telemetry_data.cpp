/*
 * Maps channel keys to standard slots and stores other channels in Extras, a vector of entries
 * kept sorted by key text. An entry holds an id in place of the text: one from key_intern or, for
 * a key that was not interned, an index into the object's own local_ list marked with kLocalBit.
 * Searches therefore compare resolved texts, and ids alone settle equality only between interned
 * keys.
 */
#include "telemetry_data.hpp"

#include <algorithm>
#include <cassert>
#include <tuple>

#include "key_intern.hpp"

namespace velmora {

std::string_view time_base_text(TimeBase base) {
    switch (base) {
        case TimeBase::Live: return "live";
        case TimeBase::Synthesized: return "synthesized";
        case TimeBase::None: return "none";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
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
        // The index into kSlotKeys is the enum value, so the array and Slot must keep the same
        // order.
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
    // Matches only the names in this table, by exact text: "tps" gives Throttle, while "TPS" gives
    // nothing.
    for (const auto& f : kFolds) {
        if (f.key == key) return f.slot;
    }
    return std::nullopt;
}

ExtrasKey::ExtrasKey(std::string_view text) {
    // The text is kept in the object only when interning gives no id; text() then picks the source
    // by id_.
    if (auto id = key_intern::intern(text)) {
        id_ = *id;
    } else {
        text_ = std::string(text);
    }
}

std::string_view ExtrasKey::text() const { return id_ == kNotInterned ? std::string_view(text_) : key_intern::text(id_); }

Extras::Extras(const Extras& other)
    : entries_(other.entries_),
      local_(other.local_ ? std::make_unique<std::vector<std::string>>(*other.local_) : nullptr) {}

Extras& Extras::operator=(const Extras& other) {
    if (this != &other) {
        entries_ = other.entries_;
        // Local ids are indexes into this list, so a copy needs its own list with the same order
        // for the copied entries to resolve.
        local_ = other.local_ ? std::make_unique<std::vector<std::string>>(*other.local_) : nullptr;
    }
    return *this;
}

std::uint32_t Extras::own_id(const ExtrasKey& key) {
    if (!local_) local_ = std::make_unique<std::vector<std::string>>();
    // An erased key leaves its text behind: reuse it rather than grow the list.
    auto it = std::find(local_->begin(), local_->end(), key.text_);
    // A new text goes at the end, which leaves the indexes held by existing entries valid.
    if (it == local_->end()) it = local_->insert(it, key.text_);
    return kLocalBit | static_cast<std::uint32_t>(it - local_->begin());
}

std::vector<Extras::Entry>::iterator Extras::find(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
}

std::vector<Extras::Entry>::const_iterator Extras::find(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [this](const Entry& e, std::string_view k) { return key_of(e) < k; });
}

void Extras::set(std::string_view key, double value) {
    // An existing key is replaced without resolving the text to an id.
    if (!entries_.empty() && !(key_of(entries_.back()) < key)) {
        auto it = find(key);
        if (it != entries_.end() && key_of(*it) == key) {
            it->set_value(value);
            return;
        }
    }
    set(ExtrasKey(key), value);
}

void Extras::set(const ExtrasKey& key, double value) {
    const std::string_view text = key.text();
    // Readers mostly write keys in ascending order: append without a search.
    if (entries_.empty() || key_of(entries_.back()) < text) {
        // After a, c the key d lands here, while b goes on to the search and is inserted between
        // them.
        Entry e{id_for(key), {}};
        e.set_value(value);
        entries_.push_back(e);
        return;
    }
    auto it = find(text);
    if (it != entries_.end() && key_of(*it) == text) {
        it->set_value(value);
        return;
    }
    const auto at = it - entries_.begin();
    Entry e{id_for(key), {}};
    e.set_value(value);
    entries_.insert(entries_.begin() + at, e);
}

void Extras::append_in_order(std::string_view key, double value) { append_in_order(ExtrasKey(key), value); }

std::optional<double> Extras::get(std::string_view key) const {
    auto it = find(key);
    if (it != entries_.end() && key_of(*it) == key) return it->value();
    return std::nullopt;
}

bool Extras::contains(std::string_view key) const {
    auto it = find(key);
    return it != entries_.end() && key_of(*it) == key;
}

bool Extras::erase(std::string_view key) {
    auto it = find(key);
    if (it == entries_.end() || key_of(*it) != key) return false;
    // Only the entry goes; the text of a local key stays in local_, because removing it would
    // shift the indexes of the others.
    entries_.erase(it);
    return true;
}

bool Extras::operator==(const Extras& other) const {
    if (!same_keys(other)) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].value() != other.entries_[i].value()) return false;
    }
    return true;
}

// The rest of same_keys() from the first entry whose ids do not settle it.
bool Extras::same_keys_from(const Extras& other, std::size_t from) const {
    // Needs both objects to have the same number of entries, since `other` is read at the same
    // index unchecked.
    for (std::size_t i = from; i < entries_.size(); ++i) {
        const std::uint32_t a = entries_[i].id;
        const std::uint32_t b = other.entries_[i].id;
        // Interned ids are unique per text; a key kept locally is compared by its text.
        if (a == b && !(a & kLocalBit)) continue;
        // Two different interned ids mean different texts and end the comparison. If either id is
        // local the texts decide, as equal local indexes in two objects may name different keys.
        if (!((a | b) & kLocalBit) || key_of(entries_[i]) != other.key_of(other.entries_[i])) return false;
    }
    return true;
}

std::optional<double> TelemetryPoint::value(std::string_view key) const {
    if (auto slot = slot_from_key(key)) {
        // A standard key whose slot is empty still falls through to the extras.
        if (auto v = (*this)[*slot]) return v;
    }
    return extras.get(key);
}

}  // namespace velmora
