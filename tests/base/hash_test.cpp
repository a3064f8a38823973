// Hash tables: probing, growth, replacement and removal.
#include <stdint.h>

#include <map>

#include "test_support.h"

namespace {

// Hashes keys that are small integers to a chosen slot: key k goes to the
// value stored at home[k].
unsigned home[64];
unsigned chosen_hash(const void *key) {
    return home[(uintptr_t)key];
}
void *k(uintptr_t n) {
    return (void *)n;
}

struct Destroyed {
    std::vector<std::pair<void *, void *>> calls;
};
Destroyed *destroyed = NULL;
void record_destroy(void *key, void *value) {
    destroyed->calls.push_back({key, value});
}

class HashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        destroyed = &record;
        for (unsigned i = 0; i < 64; i++) {
            home[i] = i;
        }
    }
    int slot_of(g_hash_t *hash, void *key) {
        for (int i = 0; i < hash->size; i++) {
            if (hash->slots[i] != NULL && hash->slots[i]->key == key) {
                return i;
            }
        }
        return -1;
    }
    Destroyed record;
};

TEST_F(HashTest, ProbingWrapsAroundTheEnd) {
    g_hash_t *hash = g_hash_new(8, chosen_hash, NULL, NULL);
    home[1] = home[2] = home[3] = 7;
    for (uintptr_t key = 1; key <= 3; key++) {
        ASSERT_EQ(g_hash_insert(hash, k(key), k(key * 10)), 0);
    }
    EXPECT_EQ(slot_of(hash, k(1)), 7);
    EXPECT_EQ(slot_of(hash, k(2)), 0);
    EXPECT_EQ(slot_of(hash, k(3)), 1);
    for (uintptr_t key = 1; key <= 3; key++) {
        EXPECT_EQ(g_hash_find(hash, k(key)), k(key * 10)) << key;
    }
    EXPECT_EQ(g_hash_find(hash, k(4)), nullptr);
    g_hash_free(hash);
}

// Linear probing needs free slots to stay fast: a table grows before one more
// entry would fill more than three quarters of it.
TEST_F(HashTest, GrowsBeforeMoreThanThreeQuartersFull) {
    g_hash_t *hash = g_hash_new(8, NULL, NULL, NULL);
    for (uintptr_t key = 1; key <= 6; key++) {
        g_hash_insert(hash, k(key), k(key));
    }
    EXPECT_EQ(hash->size, 8);
    EXPECT_EQ(g_hash_count(hash), 6);
    g_hash_insert(hash, k(7), k(7));
    EXPECT_EQ(hash->size, 16);
    EXPECT_EQ(g_hash_count(hash), 7);
    for (uintptr_t key = 1; key <= 7; key++) {
        EXPECT_EQ(g_hash_find(hash, k(key)), k(key)) << key;
    }
    g_hash_free(hash);

    // A one-slot table grows at its first insertion.
    g_hash_t *tiny = g_hash_new(1, NULL, NULL, NULL);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(g_hash_insert(tiny, k(5), k(6)), 0);
    EXPECT_EQ(g_hash_find(tiny, k(5)), k(6));
    EXPECT_EQ(tiny->size, 2);
    g_hash_free(tiny);
}

// Equality calls, counted to see how far a search probes.
int equal_calls = 0;
int counting_equal(const void *a, const void *b) {
    equal_calls++;
    return a == b;
}

// A search probes only the run of occupied slots from the key's home slot:
// it stops at the first empty slot, also after a removal, and never compares
// entries that live elsewhere in the table.
TEST_F(HashTest, SearchesStopAtTheFirstEmptySlot) {
    g_hash_t *hash = g_hash_new(64, chosen_hash, counting_equal, NULL);
    for (uintptr_t key = 1; key <= 4; key++) {
        home[key] = 3; // slots 3 to 6
        ASSERT_EQ(g_hash_insert(hash, k(key), k(key)), 0);
    }
    for (uintptr_t key = 10; key <= 30; key++) {
        home[key] = (unsigned)(20 + key); // elsewhere, one per slot
        ASSERT_EQ(g_hash_insert(hash, k(key), k(key)), 0);
    }
    home[5] = home[6] = 3;
    home[7] = 7;
    struct Probe {
        const char *what;
        uintptr_t key;
        int calls;
        bool present;
    };
    auto check = [&](const Probe &p) {
        equal_calls = 0;
        EXPECT_EQ(g_hash_find(hash, k(p.key)), p.present ? k(p.key) : nullptr) << p.what;
        EXPECT_EQ(equal_calls, p.calls) << p.what;
    };
    for (const Probe &p : {Probe{"a miss in a run of four", 5, 4, false}, Probe{"the run's last key", 4, 4, true},
                           Probe{"a miss at an empty home", 7, 0, false}}) {
        check(p);
    }
    equal_calls = 0;
    ASSERT_EQ(g_hash_insert(hash, k(6), k(6)), 0); // a new key probes its run only
    EXPECT_EQ(equal_calls, 4);
    EXPECT_EQ(slot_of(hash, k(6)), 7);

    // Removing the run's second entry moves the later ones back: the run is
    // slots 3 to 6 again and still ends at the first empty slot.
    ASSERT_EQ(g_hash_remove(hash, k(2)), 0);
    EXPECT_EQ(slot_of(hash, k(3)), 4);
    EXPECT_EQ(slot_of(hash, k(6)), 6);
    EXPECT_EQ(hash->slots[7], nullptr);
    for (const Probe &p : {Probe{"a miss after the removal", 5, 4, false}, Probe{"a moved key", 6, 4, true},
                           Probe{"the removed key", 2, 4, false}}) {
        check(p);
    }
    g_hash_free(hash);
}

// Removal moves entries back only where they stay reachable: keys with
// clashing homes, runs that wrap around the end and growth, checked step by
// step against a map.
TEST_F(HashTest, RandomInsertsAndRemovalsMatchAMap) {
    for (unsigned i = 0; i < 64; i++) {
        home[i] = i * 7 % 13 + (i % 3 == 0 ? 0xFFFFFFF0u : 0); // clashes, and homes near the end
    }
    g_hash_t *hash = g_hash_new(4, chosen_hash, NULL, record_destroy);
    std::map<uintptr_t, uintptr_t> model;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int step = 0; step < 4000; step++) {
        uintptr_t key = 1 + next() % 63;
        if (next() % 3 != 0) {
            uintptr_t value = next();
            ASSERT_EQ(g_hash_insert(hash, k(key), k(value)), 0);
            model[key] = value;
            ASSERT_LE(hash->count * 4, hash->size * 3) << step;
        } else {
            ASSERT_EQ(g_hash_remove(hash, k(key)), model.erase(key) ? 0 : -1) << step;
        }
        ASSERT_EQ(g_hash_count(hash), (int)model.size()) << step;
        for (uintptr_t probe = 1; probe < 64; probe++) {
            auto it = model.find(probe);
            ASSERT_EQ(g_hash_find(hash, k(probe)), it == model.end() ? nullptr : k(it->second))
                << "step " << step << " key " << probe;
        }
    }
    g_hash_free(hash);
}

TEST_F(HashTest, ExistingKeyIsReplacedWithoutDestroy) {
    g_hash_t *hash = g_hash_new(8, g_hash_str, g_hash_str_equal, record_destroy);
    char first[] = "key", second[] = "key";
    int v1 = 1, v2 = 2;
    g_hash_insert(hash, first, &v1);
    g_hash_insert(hash, second, &v2);
    EXPECT_EQ(g_hash_count(hash), 1);
    EXPECT_EQ(g_hash_find(hash, "key"), &v2);
    EXPECT_TRUE(record.calls.empty());
    EXPECT_EQ(hash->slots[slot_of(hash, second)]->key, (void *)second);
    EXPECT_EQ(g_hash_remove(hash, "key"), 0);
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(record.calls[0], std::make_pair((void *)second, (void *)&v2));
    EXPECT_EQ(g_hash_remove(hash, "key"), -1);
    g_hash_free(hash);
}

// A key that lies beyond a slot emptied by a removal must not get a second
// entry: removing it later would bring the stale value back.
TEST_F(HashTest, ReinsertBeyondRemovedSlotKeepsOneEntry) {
    g_hash_t *hash = g_hash_new(8, chosen_hash, NULL, NULL);
    home[1] = home[2] = 3;
    g_hash_insert(hash, k(1), k(100));
    g_hash_insert(hash, k(2), k(200));
    ASSERT_EQ(slot_of(hash, k(2)), 4);
    ASSERT_EQ(g_hash_remove(hash, k(1)), 0);
    EXPECT_EQ(g_hash_find(hash, k(2)), k(200)); // found beyond the empty slot

    ASSERT_EQ(g_hash_insert(hash, k(2), k(201)), 0);
    EXPECT_EQ(g_hash_count(hash), 1);
    EXPECT_EQ(g_hash_find(hash, k(2)), k(201));
    ASSERT_EQ(g_hash_remove(hash, k(2)), 0);
    EXPECT_EQ(g_hash_find(hash, k(2)), nullptr);
    EXPECT_EQ(g_hash_count(hash), 0);
    g_hash_free(hash);
}

TEST_F(HashTest, ManyStringKeysSurviveGrowthAndRemoval) {
    g_hash_t *hash = g_hash_new(4, g_hash_str, g_hash_str_equal, NULL);
    std::vector<std::string> keys;
    for (int i = 0; i < 200; i++) {
        keys.push_back("pic/" + std::to_string(i * 7919) + ".png");
    }
    std::vector<int> values(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        values[i] = (int)i;
        ASSERT_EQ(g_hash_insert(hash, keys[i].c_str(), &values[i]), 0);
    }
    for (size_t i = 0; i < keys.size(); i += 2) {
        ASSERT_EQ(g_hash_remove(hash, keys[i].c_str()), 0) << i;
    }
    for (size_t i = 1; i < keys.size(); i += 2) {
        ASSERT_EQ(g_hash_insert(hash, keys[i].c_str(), &values[i - 1]), 0) << i;
    }
    EXPECT_EQ(g_hash_count(hash), 100);
    EXPECT_LT(hash->count, hash->size);
    for (size_t i = 0; i < keys.size(); i++) {
        std::string copy = keys[i]; // equality, not the pointer, decides
        EXPECT_EQ(g_hash_find(hash, copy.c_str()), i % 2 ? &values[i - 1] : nullptr) << i;
    }
    g_hash_free(hash);
}

TEST_F(HashTest, FreeDestroysEveryEntry) {
    g_hash_t *hash = g_hash_new(2, NULL, g_hash_direct_equal, record_destroy);
    for (uintptr_t key = 1; key <= 5; key++) {
        g_hash_insert(hash, k(key), k(key + 100));
    }
    g_hash_free(hash);
    std::map<void *, void *> seen(record.calls.begin(), record.calls.end());
    EXPECT_EQ(record.calls.size(), 5u);
    for (uintptr_t key = 1; key <= 5; key++) {
        EXPECT_EQ(seen[k(key)], k(key + 100));
    }
}

TEST_F(HashTest, RefusesBadSizeAndNullTable) {
    LogCapture log(0);
    EXPECT_EQ(g_hash_new(0, NULL, NULL, NULL), nullptr);
    EXPECT_EQ(g_hash_new(-3, NULL, NULL, NULL), nullptr);
    EXPECT_TRUE(log.contains("'size > 0' FAILED."));
    log.clear();
    EXPECT_EQ(g_hash_insert(NULL, k(1), k(1)), -1);
    EXPECT_EQ(g_hash_find(NULL, k(1)), nullptr);
    EXPECT_EQ(g_hash_remove(NULL, k(1)), -1);
    EXPECT_EQ(g_hash_count(NULL), 0);
    g_hash_free(NULL);
    EXPECT_EQ(log.lines().size(), 5u);
    EXPECT_TRUE(log.contains("'hash != NULL' FAILED."));
}

struct StrHashCase {
    const char *text;
    unsigned hash;
};

TEST_F(HashTest, StringAndIntHashes) {
    const StrHashCase cases[] = {
        {"", 0}, {"a", 97}, {"\xE0", 0xFFFFFFE0u}, {"ab", 97 * 31 + 98}, {"a\xE0", 97 * 31 - 32},
    };
    for (const StrHashCase &c : cases) {
        EXPECT_EQ(g_hash_str(c.text), c.hash) << c.text;
    }
    // Long keys wrap around in 32 bits.
    unsigned long_hash = 'a';
    for (const char *p = "bcdefghijklmnop"; *p; p++) {
        long_hash = long_hash * 31u + (unsigned)*p;
    }
    EXPECT_EQ(g_hash_str("abcdefghijklmnop"), long_hash);
    EXPECT_EQ(g_hash_str_equal("a", "a"), 1);
    EXPECT_EQ(g_hash_str_equal("a", "A"), 0);
    int a = -5, b = -5, c = 6;
    EXPECT_EQ(g_hash_int(&a), (unsigned)-5);
    EXPECT_EQ(g_hash_int_equal(&a, &b), 1);
    EXPECT_EQ(g_hash_int_equal(&a, &c), 0);
    EXPECT_EQ(g_hash_direct(k(42)), 42u);
    EXPECT_EQ(g_hash_direct_equal(&a, &a), 1);
    EXPECT_EQ(g_hash_direct_equal(&a, &b), 0);
}

} // namespace
