/*
 * Tests that indexing a TelemetryPoint by slot gives something that can be written, read and
 * compared like a std::optional<double>. A table runs different ways of writing rpm, each on a
 * fresh point where it is already set, and then reads the slot by reference, index and key.
 * Further tests cover reading, filling several slots at once, and equality. NaN and zero are the
 * hard cases throughout: both are present values, and neither may be taken for an absent one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "formats/telemetry_data.hpp"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same presence and, when present, the same value (NaN matching NaN).
bool same(std::optional<double> a, std::optional<double> b) {
    // Once presence agrees and the absent pair is dealt with, both sides hold a value, so the
    // dereferences further down are valid.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // NaN == NaN is false, so a pair of NaNs needs its own test; without it the NaN row would fail
    // even when the value was kept.
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

struct WriteCase {
    const char* name;
    std::function<void(TelemetryPoint&)> write;  // on a point whose rpm holds 7000
    std::optional<double> rpm;
};

TEST(TelemetryPointSlot, WritesThroughTheReference) {
    const std::vector<WriteCase> cases{
        {"a double replaces the value", [](TelemetryPoint& p) { p[Slot::Rpm] = 8123.5; }, 8123.5},
        {"an integer is stored as a double", [](TelemetryPoint& p) { p[Slot::Rpm] = 9000; }, 9000.0},
        {"zero is a value, not an absence", [](TelemetryPoint& p) { p[Slot::Rpm] = 0.0; }, 0.0},
        {"NaN is kept as a present value", [](TelemetryPoint& p) { p[Slot::Rpm] = kNaN; }, kNaN},
        {"nullopt clears", [](TelemetryPoint& p) { p[Slot::Rpm] = std::nullopt; }, std::nullopt},
        {"an empty optional clears", [](TelemetryPoint& p) { p[Slot::Rpm] = std::optional<double>{}; },
         std::nullopt},
        {"empty braces clear, as they did an optional", [](TelemetryPoint& p) { p[Slot::Rpm] = {}; },
         std::nullopt},
        {"reset clears", [](TelemetryPoint& p) { p[Slot::Rpm].reset(); }, std::nullopt},
        {"a present optional sets", [](TelemetryPoint& p) { p[Slot::Rpm] = std::optional<double>(12.0); }, 12.0},
        {"another slot's value is copied, not referred to",
         [](TelemetryPoint& p) {
             // The order matters: speed changes after it was copied to rpm. If rpm still referred
             // to the speed slot it would read 1.0 and not 55.0.
             p[Slot::Speed] = 55.0;
             p[Slot::Rpm] = p[Slot::Speed];
             p[Slot::Speed] = 1.0;
         },
         55.0},
        {"an absent slot copied over clears", [](TelemetryPoint& p) { p[Slot::Rpm] = p[Slot::Egt]; }, std::nullopt},
        {"a value from a const point", [](TelemetryPoint& p) {
             // q is gone once the write returns, so rpm can read 3.0 afterwards only if the value
             // itself was taken from it.
             TelemetryPoint q;
             q[Slot::Brake] = 3.0;
             const TelemetryPoint& cq = q;
             p[Slot::Rpm] = cq[Slot::Brake];
         },
         3.0},
        {"by index", [](TelemetryPoint& p) { p.set_slot(static_cast<std::size_t>(Slot::Rpm), 42.0); }, 42.0},
        {"by index, an empty optional clears",
         [](TelemetryPoint& p) { p.set_slot(static_cast<std::size_t>(Slot::Rpm), std::optional<double>{}); },
         std::nullopt},
        {"clear by index", [](TelemetryPoint& p) { p.clear_slot(static_cast<std::size_t>(Slot::Rpm)); }, std::nullopt},
        {"cleared, then set again", [](TelemetryPoint& p) {
             // Clearing must not be final: the next write has to make the slot present again as
             // well as store its number.
             p[Slot::Rpm] = std::nullopt;
             p[Slot::Rpm] = -1.5;
         },
         -1.5},
    };
    for (const auto& c : cases) {
        TelemetryPoint p;
        // Starting from 7000 exposes a write that does nothing. From an absent slot, the rows that
        // clear would pass anyway.
        p[Slot::Rpm] = 7000.0;
        p[Slot::Throttle] = 80.0;
        c.write(p);
        const TelemetryPoint& cp = p;
        // Const and mutable points may take different overloads of operator[], and slot() and
        // value() are further ways in, by index and by key, so each has to show the outcome of the
        // write.
        EXPECT_TRUE(same(cp[Slot::Rpm], c.rpm)) << c.name;
        EXPECT_TRUE(same(p.slot(static_cast<std::size_t>(Slot::Rpm)), c.rpm)) << c.name;
        EXPECT_EQ(p[Slot::Rpm].has_value(), c.rpm.has_value()) << c.name;
        EXPECT_EQ(cp[Slot::Throttle], std::optional<double>(80.0)) << c.name << ": a neighbour changed";
        EXPECT_EQ(cp.value("rpm").has_value(), c.rpm.has_value()) << c.name;
    }
}

TEST(TelemetryPointSlot, ReadsLikeAnOptional) {
    TelemetryPoint p;
    EXPECT_FALSE(p[Slot::Speed]);
    EXPECT_FALSE(p[Slot::Speed].has_value());
    EXPECT_EQ(p[Slot::Speed].value_or(-1.0), -1.0);
    // The cast to void marks the result as dropped on purpose; only the throw matters here.
    EXPECT_THROW((void)p[Slot::Speed].value(), std::bad_optional_access);
    if (p[Slot::Speed]) ADD_FAILURE() << "an absent slot tested true";

    p[Slot::Speed] = 31.0;
    EXPECT_TRUE(p[Slot::Speed]);
    EXPECT_EQ(*p[Slot::Speed], 31.0);
    EXPECT_EQ(p[Slot::Speed].value(), 31.0);
    EXPECT_EQ(p[Slot::Speed].value_or(-1.0), 31.0);
    // auto keeps whatever type operator[] returns, so that type itself must work as a condition
    // and with the star operator, without being turned into an optional first.
    if (auto v = p[Slot::Speed]) {
        EXPECT_EQ(*v, 31.0);
    } else {
        ADD_FAILURE() << "a present slot tested false";
    }

    // A copy taken as an optional keeps its value when the point changes afterwards.
    const std::optional<double> before = p[Slot::Speed];
    p[Slot::Speed] = 40.0;
    EXPECT_EQ(before, std::optional<double>(31.0));
    p[Slot::Speed] = std::nullopt;
    EXPECT_EQ(before, std::optional<double>(31.0));
}

// Slots filled at once read as the same slots set one by one, the slots already present
// kept and the others still absent.
TEST(TelemetryPointSlot, SlotsFilledTogetherReadAsSetOneByOne) {
    const auto throttle = static_cast<std::size_t>(Slot::Throttle);
    const auto brake = static_cast<std::size_t>(Slot::Brake);
    TelemetryPoint together;
    TelemetryPoint one_by_one;
    together[Slot::Rpm] = 7000.0;
    one_by_one[Slot::Rpm] = 7000.0;
    // The mask has one bit per slot, at the slot's index, and says which slots become present. The
    // callback's pointer is indexed by the same number, not packed in mask order. Presence follows
    // the mask and not the value, so the 0.0 written to brake still reads as present.
    together.fill_slots(static_cast<std::uint16_t>((1u << throttle) | (1u << brake)), [&](double* slot) {
        slot[throttle] = 40.0;
        slot[brake] = 0.0;
    });
    one_by_one.set_slot(throttle, 40.0);
    one_by_one.set_slot(brake, 0.0);
    // Going through every slot also catches a mask bit that marks the wrong one, which a look at
    // the two filled slots could miss.
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        EXPECT_TRUE(same(together.slot(i), one_by_one.slot(i))) << "slot " << i;
    }
    EXPECT_EQ(together[Slot::Brake], std::optional<double>(0.0)) << "a zero filled in is present";
    EXPECT_FALSE(together[Slot::Steering]);
}

struct EqualityCase {
    const char* name;
    std::optional<double> slot;  // the rpm slot's content
    std::optional<double> other;
    bool equal;
};

TEST(TelemetryPointSlot, ComparesAsTheOptionalWould) {
    const std::vector<EqualityCase> cases{
        {"equal values", 5.0, 5.0, true},
        {"different values", 5.0, 6.0, false},
        {"present against absent", 5.0, std::nullopt, false},
        {"absent against absent", std::nullopt, std::nullopt, true},
        {"absent against a present zero: the stored zero does not count", std::nullopt, 0.0, false},
        {"a present zero against a present zero", 0.0, 0.0, true},
        {"NaN is never equal, as for doubles", kNaN, kNaN, false},
        {"NaN against absent", kNaN, std::nullopt, false},
        {"minus zero equals zero, as for doubles", -0.0, 0.0, true},
    };
    for (const auto& c : cases) {
        TelemetryPoint p;
        TelemetryPoint q;
        p[Slot::Rpm] = 123.0;  // written and replaced, so nothing of it may remain
        // In the row with both absent, p is cleared after holding 123.0 while q never held a
        // value. They must still be equal, so what a cleared slot held before cannot take part in
        // the comparison.
        p[Slot::Rpm] = c.slot;
        q[Slot::Rpm] = c.other;
        EXPECT_EQ(p[Slot::Rpm] == c.other, c.equal) << c.name;
        EXPECT_EQ(c.other == p[Slot::Rpm], c.equal) << c.name;
        EXPECT_EQ(p[Slot::Rpm] == q[Slot::Rpm], c.equal) << c.name << ": two references";
        // For two NaNs, == is false and != is true, as for doubles, yet the slot still differs
        // from nullopt because a NaN is present.
        EXPECT_EQ(p[Slot::Rpm] != q[Slot::Rpm], !c.equal) << c.name << ": two references";
        EXPECT_EQ(p[Slot::Rpm] == std::nullopt, !c.slot.has_value()) << c.name;
        // A plain double cannot express absence, and dereferencing an empty optional is undefined,
        // so rows whose other side is nullopt skip this form.
        if (c.other) {
            EXPECT_EQ(p[Slot::Rpm] == *c.other, c.equal) << c.name << ": against a double";
        }
    }
}

}  // namespace
}  // namespace velmora
