#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "key_intern.hpp"
#include "telemetry_data.hpp"

namespace velmora {
namespace {

std::vector<std::pair<std::string, double>> items(const Extras& e) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [key, value] : e) out.emplace_back(key, value);
    return out;
}

// Longer than any key the shared table takes: held by the Extras itself.
const std::string kLongKey = std::string(key_intern::kMaxKeyBytes + 1, 'm');

TEST(Extras, KeepsByteOrderAcrossSharedAndOwnKeys) {
    Extras e;
    e.set("\xC3\xA9t\xC3\xA9", 5);  // bytes above 0x7F sort after ASCII
    e.set(kLongKey, 3);
    e.set("zeta", 4);
    e.set(ExtrasKey("alpha"), 1);
    e.set("beta", 2);
    e.set(kLongKey, 30);
    const std::vector<std::pair<std::string, double>> expected{
        {"alpha", 1}, {"beta", 2}, {kLongKey, 30}, {"zeta", 4}, {"\xC3\xA9t\xC3\xA9", 5}};
    EXPECT_EQ(items(e), expected);
    EXPECT_EQ(e.get(kLongKey), 30.0);
    EXPECT_TRUE(e.contains("zeta"));
    EXPECT_FALSE(e.contains("gamma"));

    // A copy owns its keys: destroying the original leaves it intact.
    auto copy = std::make_unique<Extras>(e);
    Extras assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(items(assigned), expected);

    EXPECT_TRUE(e.erase(kLongKey));
    EXPECT_FALSE(e.erase(kLongKey));
    EXPECT_FALSE(e.contains(kLongKey));
    e.set(kLongKey, 7);  // an erased own key comes back
    EXPECT_EQ(e.get(kLongKey), 7.0);
    Extras reset = assigned;
    reset.set(kLongKey, 7);
    EXPECT_EQ(e, reset);
}

Extras extras_of(std::initializer_list<std::pair<std::string, double>> kv) {
    Extras e;
    for (const auto& [k, v] : kv) e.set(k, v);
    return e;
}

TEST(Extras, EqualityComparesKeysAndValues) {
    struct Case {
        const char* name;
        Extras a;
        Extras b;
        bool equal;
    };
    const Case cases[] = {
        {"same keys and values", extras_of({{"a", 1}, {kLongKey, 2}}), extras_of({{kLongKey, 2}, {"a", 1}}), true},
        {"a value differs", extras_of({{"a", 1}}), extras_of({{"a", 2}}), false},
        {"a key differs", extras_of({{"a", 1}}), extras_of({{"b", 1}}), false},
        {"an own key differs", extras_of({{kLongKey, 1}}), extras_of({{kLongKey + "x", 1}}), false},
        {"one more key", extras_of({{"a", 1}}), extras_of({{"a", 1}, {"b", 1}}), false},
        {"NaN is never equal", extras_of({{"a", std::nan("")}}), extras_of({{"a", std::nan("")}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

TEST(Extras, SameKeysByIdAndByOwnText) {
    // A key the Extras keeps itself has an id that is a place in its own list: two holders
    // may give one text different ids, or different texts one id.
    auto own_second = [](const std::string& key) {
        Extras e;
        e.set(kLongKey + "0", 0);
        e.set(key, 1);
        e.erase(kLongKey + "0");
        return e;
    };
    struct Case {
        const char* name;
        Extras a;
        Extras b;
        bool same;
    };
    const Case cases[] = {
        {"shared keys, other values", extras_of({{"a", 1}, {"b", 2}}), extras_of({{"a", 3}, {"b", 4}}), true},
        {"a shared key differs", extras_of({{"a", 1}, {"b", 2}}), extras_of({{"a", 1}, {"c", 2}}), false},
        {"one own text under different ids", own_second(kLongKey), extras_of({{kLongKey, 5}}), true},
        {"different own texts under one id", extras_of({{kLongKey, 1}}), extras_of({{kLongKey + "x", 1}}), false},
        {"an own key after equal shared ones", extras_of({{"a", 1}, {kLongKey, 2}}), extras_of({{"a", 1}, {kLongKey + "x", 2}}),
         false},
        {"own and shared keys alike", extras_of({{"a", 1}, {kLongKey, 2}}), extras_of({{"a", 7}, {kLongKey, 8}}), true},
        {"one more key", extras_of({{"a", 1}}), extras_of({{"a", 1}, {"b", 1}}), false},
        {"both empty", Extras(), Extras(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.same_keys(c.b), c.same) << c.name;
        EXPECT_EQ(c.b.same_keys(c.a), c.same) << c.name;
    }
}

TEST(Extras, KeysResolvedOnManyThreadsAgree) {
    // Threads intern overlapping keys at once; every thread must read back the texts it wrote
    // and two Extras built from the same texts on different threads must be equal.
    constexpr int kThreads = 8;
    constexpr int kKeys = 300;
    std::vector<Extras> built(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &built] {
            Extras e;
            for (int k = 0; k < kKeys; ++k) {
                // Half shared by every thread, half this thread's own.
                const std::string key = k % 2 == 0 ? "shared_key_" + std::to_string(k)
                                                   : "thread_" + std::to_string(t) + "_key_" + std::to_string(k);
                e.set(ExtrasKey(key), k);
            }
            built[static_cast<std::size_t>(t)] = std::move(e);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        const Extras& e = built[static_cast<std::size_t>(t)];
        ASSERT_EQ(e.size(), static_cast<std::size_t>(kKeys));
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = k % 2 == 0 ? "shared_key_" + std::to_string(k)
                                               : "thread_" + std::to_string(t) + "_key_" + std::to_string(k);
            EXPECT_EQ(e.get(key), static_cast<double>(k)) << key;
        }
        Extras shared_only = e;
        for (int k = 1; k < kKeys; k += 2) {
            shared_only.erase("thread_" + std::to_string(t) + "_key_" + std::to_string(k));
        }
        Extras first = built[0];
        for (int k = 1; k < kKeys; k += 2) first.erase("thread_0_key_" + std::to_string(k));
        EXPECT_EQ(shared_only, first);
    }
}

}  // namespace
}  // namespace velmora
