#include "telemetry_data.hpp"

#include <algorithm>
#include <cassert>
#include <tuple>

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

namespace {
auto find_key(auto& entries, std::string_view key) {
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
}
}  // namespace

void Extras::set(std::string_view key, double value) {
    // Readers mostly write keys in ascending order: append without a search.
    if (entries_.empty() || std::string_view(entries_.back().first) < key) {
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
        return;
    }
    auto it = find_key(entries_, key);
    if (it != entries_.end() && it->first == key) {
        it->second = value;
    } else {
        entries_.emplace(it, std::string(key), value);
    }
}

void Extras::append_in_order(std::string_view key, double value) {
    assert(entries_.empty() || std::string_view(entries_.back().first) < key);
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value));
}

std::optional<double> Extras::get(std::string_view key) const {
    auto it = find_key(entries_, key);
    if (it != entries_.end() && it->first == key) return it->second;
    return std::nullopt;
}

bool Extras::contains(std::string_view key) const { return get(key).has_value(); }

bool Extras::erase(std::string_view key) {
    auto it = find_key(entries_, key);
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
}

std::optional<double> TelemetryPoint::value(std::string_view key) const {
    if (auto slot = slot_from_key(key)) {
        if (auto v = (*this)[*slot]) return v;
    }
    return extras.get(key);
}

}  // namespace velmora
