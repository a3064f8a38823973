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

TEST_F(HashTest, GrowsWhenOnlyOneSlotWouldStayFree) {
    g_hash_t *hash = g_hash_new(8, NULL, NULL, NULL);
    for (uintptr_t key = 1; key <= 7; key++) {
        g_hash_insert(hash, k(key), k(key));
    }
    EXPECT_EQ(hash->size, 8);
    EXPECT_EQ(g_hash_count(hash), 7);
    g_hash_insert(hash, k(8), k(8));
    EXPECT_EQ(hash->size, 16);
    EXPECT_EQ(g_hash_count(hash), 8);
    for (uintptr_t key = 1; key <= 8; key++) {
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
