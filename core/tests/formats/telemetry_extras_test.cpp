#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/key_intern.hpp"
#include "formats/telemetry_data.hpp"

namespace velmora {
namespace {

std::vector<std::pair<std::string, double>> items(const Extras& e) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [key, value] : e) out.emplace_back(key, value);
    return out;
}

// About the most entries a shared block of Extras storage holds.
constexpr std::size_t kBlockLimit() { return Extras::kBlockBytes / 12; }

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

// Extras share blocks of entry storage, and the last one to take room from a block grows in
// place: a model of many Extras worked on in turn catches one growing over another's entries,
// or a copy, move or erase that loses its own.
TEST(Extras, ManyExtrasSharingStorageKeepTheirOwnEntries) {
    using Model = std::map<std::string, double>;
    std::vector<std::string> pool;
    for (int k = 0; k < 60; ++k) pool.push_back("key_" + std::to_string(100 + k));
    pool.push_back(kLongKey);
    constexpr std::size_t kCount = 24;
    std::vector<Extras> extras(kCount);
    std::vector<Model> models(kCount);
    std::mt19937 rng(20261219);
    const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto check = [&](std::size_t i, int step) {
        ASSERT_EQ(extras[i].size(), models[i].size()) << "extras " << i << " step " << step;
        std::vector<std::pair<std::string, double>> expected(models[i].begin(), models[i].end());
        ASSERT_EQ(items(extras[i]), expected) << "extras " << i << " step " << step;
    };
    for (int step = 0; step < 40'000; ++step) {
        const std::size_t i = pick(kCount);
        const std::size_t j = pick(kCount);
        const std::string& key = pool[pick(pool.size())];
        const double value = static_cast<double>(step);
        switch (pick(8)) {
            case 0:
            case 1:
            case 2:
                extras[i].set(key, value);
                models[i][key] = value;
                break;
            case 3:
                // Appends after the last key, as the readers write a point: one entry, or the
                // pool's next few keys through a writer (the shared key table's and the long
                // key kept in the Extras itself alike).
                if (step % 2 == 0) {
                    if (models[i].empty() || models[i].rbegin()->first < key) {
                        extras[i].append_in_order(ExtrasKey(key), value);
                        models[i][key] = value;
                    }
                } else {
                    const std::size_t want = pick(5);
                    std::vector<ExtrasKey> next;  // the pool is in key order
                    for (const auto& k : pool) {
                        if ((models[i].empty() || models[i].rbegin()->first < k) && next.size() < want) next.emplace_back(k);
                    }
                    Extras::InOrderWriter writer = extras[i].append_in_order(next.size());
                    for (const auto& k : next) {
                        // An interned key goes in by its id as well, as a reader's own table
                        // of keys hands it.
                        if (k.interned() && step % 4 == 1) {
                            writer.push(k.as_interned(), value);
                        } else {
                            writer.push(k, value);
                        }
                        models[i][std::string(k.text())] = value;
                    }
                }
                break;
            case 4:
                EXPECT_EQ(extras[i].erase(key), models[i].erase(key) == 1);
                break;
            case 5:
                extras[i] = extras[j];
                models[i] = models[j];
                break;
            case 6:
                if (i != j) {
                    extras[i] = std::move(extras[j]);
                    models[i] = std::move(models[j]);
                    models[j].clear();
                    EXPECT_TRUE(extras[j].empty());
                }
                break;
            case 7:
                extras[i].reserve(pick(2 * kBlockLimit()));
                break;
        }
        check(i, step);
        check(j, step);
        if (HasFatalFailure()) return;
    }
    for (std::size_t i = 0; i < kCount; ++i) check(i, -1);
}

TEST(Extras, StorageOutlivesTheThreadsThatMadeIt) {
    // Made on threads that end before their Extras are read, copied and dropped elsewhere, and
    // the other way round; sizes either side of where an Extras gets a block of its own.
    const std::vector<std::size_t> sizes{1, 3, kBlockLimit() / 4 - 1, kBlockLimit() / 4, kBlockLimit() / 4 + 1,
                                         kBlockLimit() - 2, kBlockLimit() + 5, 3 * kBlockLimit()};
    const auto fill = [](Extras& e, std::size_t n, double base) {
        for (std::size_t k = 0; k < n; ++k) e.append_in_order(ExtrasKey("n" + std::to_string(100000 + k)), base + static_cast<double>(k));
    };
    const auto holds = [](const Extras& e, std::size_t n, double base) {
        if (e.size() != n) return false;
        std::size_t k = 0;
        for (const auto& item : e) {
            if (item.key != "n" + std::to_string(100000 + k) || item.value != base + static_cast<double>(k)) return false;
            ++k;
        }
        return true;
    };
    std::vector<std::vector<Extras>> made(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t n : sizes) fill(made[t].emplace_back(), n, static_cast<double>(t * 1000 + n));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<Extras> copies;
    for (std::size_t t = 0; t < made.size(); ++t) {
        for (std::size_t i = 0; i < made[t].size(); ++i) {
            const std::size_t n = sizes[i % sizes.size()];
            ASSERT_TRUE(holds(made[t][i], n, static_cast<double>(t * 1000 + n))) << t << " " << i;
            if (i % 3 == 0) copies.push_back(made[t][i]);
        }
        made[t].clear();
    }
    // Dropped on threads other than the one that copied them.
    std::vector<std::vector<Extras>> handed(4);
    for (std::size_t i = 0; i < copies.size(); ++i) handed[i % handed.size()].push_back(std::move(copies[i]));
    threads.clear();
    for (auto& batch : handed) threads.emplace_back([&batch] { batch.clear(); });
    for (auto& th : threads) th.join();
}

TEST(Extras, BlocksServingAsManyExtrasAsTheyHoldEntriesAreFreed) {
    // One entry each: a block then serves the most Extras it can, and is freed (as the leak
    // check of the sanitizer build sees) whichever thread drops the last of them, before or
    // after the thread that made them has ended.
    const std::size_t count = 3 * kBlockLimit() + 7;
    std::vector<Extras> made(count);
    std::thread maker([&made] {
        for (std::size_t i = 0; i < made.size(); ++i) made[i].append_in_order(ExtrasKey("one"), static_cast<double>(i));
    });
    maker.join();
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(made[i].get("one"), static_cast<double>(i)) << i;
    std::vector<Extras> later(std::make_move_iterator(made.begin() + count / 2), std::make_move_iterator(made.end()));
    made.clear();
    std::thread([&later] { later.clear(); }).join();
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
