// The chip-memory manager: placement, keys, swapping to the heap and back,
// mappings, and its refusals. Each test makes its own manager next to the
// started display's one.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "QVGfx.h"
#include "QVGfxObject.h"
#include "QVMemManager.h"
#include "chipemu_test.h"
#include "gfx_test_util.h"

namespace {

const unsigned int MiB = 1024 * 1024;

class MemManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(QVGfxInit0(), 6); }
    static void TearDownTestSuite() { QVGfxExit(); }
    void TearDown() override { chipemu_fault_clear(); }

    // A fresh item is in chip memory, so looking it up does not move it.
    static QVMemItem* itemOf(QVMemManager& m, unsigned int key)
    {
        QVMemItem* item = nullptr;
        if (m.getRua(key, &item))
            m.putRua(key);
        return item;
    }

    static void fill(QVMemManager& m, unsigned int key, uint32_t seed)
    {
        QVMemItem* item = nullptr;
        ASSERT_NE(m.getRua(key, &item), 0u);
        uint32_t* p = static_cast<uint32_t*>(m.lockRua(key));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < item->size / 4; i++)
            p[i] = seed * 2654435761u + i;
        m.unlockRua(key);
        m.putRua(key);
    }

    // Brings the key in if needed and compares every word.
    static bool intact(QVMemManager& m, unsigned int key, uint32_t seed)
    {
        QVMemItem* item = nullptr;
        uint32_t* p = static_cast<uint32_t*>(m.lockRua(key));
        if (!p)
            return false;
        m.getRua(key, &item);
        m.putRua(key);
        bool same = true;
        for (uint32_t i = 0; i < item->size / 4 && same; i++)
            same = p[i] == seed * 2654435761u + i;
        m.unlockRua(key);
        return same;
    }
};

TEST_F(MemManagerTest, FirstKeyIsTwoAtTheAreaStartAndKeysAreNeverReused)
{
    QVMemManager m(0);
    ASSERT_NE(m.getAreaAddr(), 0u);
    unsigned int a = m.mallocRua(100, QV_MEM_SWAPPABLE, "a");
    unsigned int b = m.mallocRua(200, QV_MEM_SWAPPABLE, "b");
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(m.getRua(a), m.getAreaAddr());
    EXPECT_EQ(m.getRua(b), m.getAreaAddr() + 128) << "places are 64-byte aligned";
    m.putRua(a);
    m.putRua(b);

    m.freeRua(a);
    unsigned int c = m.mallocRua(60, QV_MEM_PINNED, "c");
    EXPECT_EQ(c, 4u);
    EXPECT_EQ(m.getRua(c), m.getAreaAddr()); // the freed place is reused, the key is not
    m.putRua(c);
    EXPECT_EQ(m.getRua(a), 0u);
    EXPECT_EQ(m.getUsedSize(), 320u) << "in whole steps of 64 bytes";
    EXPECT_EQ(m.show(1), 0);
}

// A key freed while someone still uses it (through its address or its
// mapping) is gone for new uses at once, but its place goes to no other key
// until the last use is given back.
TEST_F(MemManagerTest, KeyFreedInUseKeepsItsPlaceUntilItsLastUseIsGivenBack)
{
    QVMemManager m(0);
    unsigned int used = m.getUsedSize();
    unsigned int key = m.mallocRua(4096, QV_MEM_SWAPPABLE, "held");
    unsigned int addr = m.getRua(key);
    uint32_t* p = static_cast<uint32_t*>(m.lockRua(key));
    ASSERT_TRUE(addr && p);
    EXPECT_EQ(m.freeRua(key), 0);
    EXPECT_EQ(m.getRua(key), 0u) << "no new use of a freed key";
    EXPECT_EQ(m.lockRua(key), nullptr);

    unsigned int other = m.mallocRua(4096, QV_MEM_PINNED, "other");
    unsigned int otherAddr = m.getRua(other);
    EXPECT_NE(otherAddr, addr) << "the place of a key in use went to another";
    uint32_t* q = static_cast<uint32_t*>(m.lockRua(other));
    ASSERT_NE(q, nullptr);
    q[0] = 0x5A5A5A5A;
    p[0] = 0x12345678; // the user writes on through its mapping
    EXPECT_EQ(q[0], 0x5A5A5A5Au);
    m.unlockRua(other);
    m.putRua(other);
    m.freeRua(other);

    EXPECT_EQ(m.putRua(key), 1) << "the mapping's use is left";
    EXPECT_EQ(m.unlockRua(key), 0);
    EXPECT_EQ(m.getUsedSize(), used) << "gone with its last use";
    unsigned int next = m.mallocRua(4096, QV_MEM_PINNED, "next");
    EXPECT_EQ(m.getRua(next), addr) << "its place is free again";
    m.putRua(next);
    EXPECT_EQ(m.show(9), 0);
}

TEST_F(MemManagerTest, SentinelKeyAndZeroAreNeverValid)
{
    QVMemManager m(0);
    unsigned int used = m.getUsedSize();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.mallocRua(0, QV_MEM_PINNED, "zero"), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : invalid argument"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(m.getRua(0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(m.getRua(1), 0u);
    EXPECT_EQ(m.lockRua(1), nullptr);
    EXPECT_EQ(m.freeRua(1), 0);
    EXPECT_EQ(m.freeRua(77), 0);
    EXPECT_EQ(m.getUsedSize(), used);
    EXPECT_EQ(m.mallocRua(16, QV_MEM_PINNED, "next"), 2u);
    EXPECT_EQ(m.show(2), 0);
}

struct ClampCase {
    unsigned long wanted;
    unsigned int area;
};

class MemManagerClampTest : public MemManagerTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(MemManagerClampTest, AreaSizeIsClamped)
{
    QVMemManager m(GetParam().wanted);
    EXPECT_EQ(m.getAreaSize(), GetParam().area);
    EXPECT_NE(m.getAreaAddr(), 0u);
    // The whole area can be handed out, not a byte more.
    unsigned int key = m.mallocRua(GetParam().area, QV_MEM_PINNED, "all");
    EXPECT_NE(key, 0u);
    EXPECT_EQ(m.mallocRua(1, QV_MEM_PINNED, "more"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemManagerClampTest,
                         ::testing::Values(ClampCase{0, 0xD00000}, ClampCase{1048576, 0xD00000},
                                           ClampCase{0xD00000, 0xD00000}, ClampCase{0x1000000, 0x1000000},
                                           ClampCase{0x1400000, 0x1400000}, ClampCase{33554432, 0x1400000}));

TEST_F(MemManagerTest, FirstFitTakesTheFirstGapLargeEnough)
{
    QVMemManager m(0);
    unsigned int base = m.getAreaAddr();
    unsigned int a = m.mallocRua(100, QV_MEM_PINNED, "a");
    unsigned int b = m.mallocRua(200, QV_MEM_PINNED, "b");
    unsigned int c = m.mallocRua(300, QV_MEM_PINNED, "c");
    unsigned int d = m.mallocRua(400, QV_MEM_PINNED, "d");
    ASSERT_TRUE(a && b && c && d);
    // Each takes whole steps of 64 bytes: a at 0, b at 128, c at 384, d at 704.
    m.freeRua(a); // gap of 128 at 0
    m.freeRua(c); // gap of 320 at 384

    struct {
        unsigned int size;
        unsigned int offset;
    } const steps[] = {{250, 384}, {80, 0}, {30, 640}, {20, 1152}, {500, 1216}};
    for (auto const& step : steps) {
        unsigned int key = m.mallocRua(step.size, QV_MEM_PINNED, "fit");
        ASSERT_NE(key, 0u) << step.size;
        EXPECT_EQ(m.getRua(key) - base, step.offset) << "size " << step.size;
        m.putRua(key);
    }
    EXPECT_EQ(m.show(3), 0);
}

struct SwapCase {
    const char* name;
    unsigned int times[3];
    QVMemType types[3];
    bool held[3];
    unsigned int request;
    bool granted;
    bool swapped[3];
};

class MemManagerSwapTest : public MemManagerTest, public ::testing::WithParamInterface<SwapCase> {};

// Three 4 MiB items fill a 13 MiB area but for 1 MiB.
TEST_P(MemManagerSwapTest, LeastRecentlyUsedSwappableItemsGoFirst)
{
    const SwapCase& c = GetParam();
    QVMemManager m(0);
    unsigned int keys[3];
    QVMemItem* items[3];
    for (int i = 0; i < 3; i++) {
        keys[i] = m.mallocRua(4 * MiB, c.types[i], "item");
        ASSERT_NE(keys[i], 0u);
        fill(m, keys[i], keys[i]);
        items[i] = itemOf(m, keys[i]);
    }
    for (int i = 0; i < 3; i++) {
        if (c.held[i]) {
            ASSERT_NE(m.getRua(keys[i]), 0u);
        }
        items[i]->accessTime = c.times[i];
    }

    unsigned int key = m.mallocRua(c.request, QV_MEM_PINNED, "new");
    EXPECT_EQ(key != 0, c.granted);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(items[i]->memAddr != nullptr, c.swapped[i]) << "item " << i;
    EXPECT_EQ(m.show(4), 0);

    for (int i = 0; i < 3; i++)
        if (c.held[i])
            m.putRua(keys[i]);
    if (key)
        m.freeRua(key);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(intact(m, keys[i], keys[i])) << "item " << i;
}

const QVMemType S = QV_MEM_SWAPPABLE;
const QVMemType P = QV_MEM_PINNED;

INSTANTIATE_TEST_SUITE_P(
    Cases, MemManagerSwapTest,
    ::testing::Values(
        SwapCase{"OldestGoes", {300, 100, 200}, {S, S, S}, {false, false, false}, 2 * MiB, true, {false, true, false}},
        SwapCase{"SameSecondFirstInList", {100, 100, 100}, {S, S, S}, {false, false, false}, 2 * MiB, true,
                 {true, false, false}},
        SwapCase{"PinnedStays", {100, 200, 300}, {P, S, S}, {false, false, false}, 2 * MiB, true,
                 {false, true, false}},
        SwapCase{"UsedStays", {100, 200, 300}, {S, S, S}, {true, false, false}, 2 * MiB, true, {false, true, false}},
        // Swapping the oldest frees 5 MiB, but in two ranges: the next one goes too.
        SwapCase{"UntilOneGapIsLargeEnough", {300, 100, 200}, {S, S, S}, {false, false, false}, 5 * MiB, true,
                 {false, true, true}},
        // The ranges of two neighbours swapped out together make one gap.
        SwapCase{"SwappedNeighboursJoin", {100, 200, 300}, {S, S, P}, {false, false, false}, 8 * MiB, true,
                 {true, true, false}},
        SwapCase{"NothingSwappable", {100, 200, 300}, {P, P, S}, {false, false, true}, 2 * MiB, false,
                 {false, false, false}}),
    gfxtest::CaseName());

TEST_F(MemManagerTest, SwappedDataComeBackIntactAtAnotherAddress)
{
    QVMemManager m(0);
    unsigned int a = m.mallocRua(4 * MiB, QV_MEM_SWAPPABLE, "a");
    unsigned int b = m.mallocRua(8 * MiB, QV_MEM_PINNED, "b");
    ASSERT_TRUE(a && b);
    fill(m, a, 7);
    unsigned int oldAddr = m.getRua(a);
    m.putRua(a);
    QVMemItem* item = itemOf(m, a);

    // A pinned request takes a's place.
    unsigned int p = m.mallocRua(4 * MiB, QV_MEM_PINNED, "p");
    ASSERT_NE(p, 0u);
    EXPECT_NE(item->memAddr, nullptr);
    EXPECT_EQ(m.getRua(p), oldAddr);
    m.putRua(p);

    // Nothing can make room: a cannot come back and has no address.
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.getRua(a), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : failed moveToRuaFromHeap"), std::string::npos);
    EXPECT_EQ(item->isUse, 0);
    EXPECT_NE(item->memAddr, nullptr);

    m.freeRua(b);
    unsigned int newAddr = m.getRua(a, &item);
    EXPECT_NE(newAddr, 0u);
    EXPECT_NE(newAddr, oldAddr);
    EXPECT_EQ(item->isUse, 1);
    EXPECT_EQ(item->memAddr, nullptr);
    m.putRua(a);
    EXPECT_TRUE(intact(m, a, 7));
    EXPECT_EQ(m.show(5), 0);
}

// A key that comes back into a gap before its old place gives that place
// back as free memory.
TEST_F(MemManagerTest, KeyComingBackEarlierFreesItsOldRange)
{
    QVMemManager m(0);
    unsigned int a = m.mallocRua(4 * MiB, QV_MEM_PINNED, "a");
    unsigned int x = m.mallocRua(1 * MiB, QV_MEM_PINNED, "x"); // keeps a's gap apart from b's
    unsigned int b = m.mallocRua(4 * MiB, QV_MEM_SWAPPABLE, "b");
    unsigned int c = m.mallocRua(3 * MiB, QV_MEM_PINNED, "c");
    ASSERT_TRUE(a && x && b && c);
    fill(m, b, 31);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.mallocRua(5 * MiB, QV_MEM_PINNED, "too big"), 0u); // b goes out in vain
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(itemOf(m, a), nullptr);
    m.freeRua(a);

    EXPECT_EQ(m.getRua(b), m.getAreaAddr()); // held, so that it stays
    EXPECT_EQ(m.show(12), 0);
    unsigned int d = m.mallocRua(4 * MiB, QV_MEM_PINNED, "d");
    ASSERT_NE(d, 0u);
    EXPECT_EQ(m.getRua(d), m.getAreaAddr() + 5 * MiB);
    m.putRua(d);
    m.putRua(b);
    EXPECT_TRUE(intact(m, b, 31));
}

TEST_F(MemManagerTest, NestedLocksShareOneMapping)
{
    QVMemManager m(0);
    unsigned int k = m.mallocRua(4096, QV_MEM_SWAPPABLE, "k");
    void* first = m.lockRua(k);
    void* second = m.lockRua(k);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    QVMemItem* item = nullptr;
    m.getRua(k, &item);
    m.putRua(k);
    EXPECT_EQ(item->mapCount, 2);
    EXPECT_EQ(item->isUse, 2);

    EXPECT_EQ(m.unlockRua(k), 1);
    EXPECT_EQ(item->mapAddr, first);
    EXPECT_EQ(m.unlockRua(k), 0);
    EXPECT_EQ(item->mapAddr, nullptr);
    EXPECT_EQ(item->mapCount, 0);
}

TEST_F(MemManagerTest, RequestLargerThanTheAreaFailsCleanly)
{
    QVMemManager m(0);
    unsigned int keys[2];
    for (int i = 0; i < 2; i++) {
        keys[i] = m.mallocRua(3 * MiB, QV_MEM_SWAPPABLE, "s");
        fill(m, keys[i], 100 + i);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.mallocRua(m.getAreaSize() + 1, QV_MEM_SWAPPABLE, "huge"), 0u);
    testing::internal::GetCapturedStdout();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("LIBQVGFX : failed mallocRua"), std::string::npos);
    EXPECT_EQ(m.show(6), 0);
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(intact(m, keys[i], 100 + i));
    EXPECT_NE(m.mallocRua(4 * MiB, QV_MEM_PINNED, "fits"), 0u);
}

// Out of room, after the tables the manager prints: one line naming the
// pool's setting, and whether raising it can help.
TEST_F(MemManagerTest, RefusalForWantOfRoomNamesThePoolSetting)
{
    char conf[1025] = {0};
    QVgetConfFile(conf);
    const std::string setting = std::string("SERVER_MEMORY_SIZE in section [Option] of ") + conf;
    const std::string raise = "raise " + setting + " (the pool has 13631488 bytes, at most 20971520)";
    const std::string noRoom = setting + " cannot make room for ";
    struct Case {
        const char* what;
        unsigned long area;
        unsigned int pinned, request;
        std::string line;
    } const cases[] = {
        {"pinned data leave no gap", 0, 10 * MiB, 4 * MiB, raise},
        {"more than this pool", 0, 0, 16 * MiB, raise},
        {"more than any pool", 0, 0, 21 * MiB, noRoom + std::to_string(21 * MiB)},
        {"the largest pool full", 0x1400000, 18 * MiB, 4 * MiB, noRoom + std::to_string(4 * MiB)},
    };
    for (const Case& c : cases) {
        QVMemManager m(c.area);
        if (c.pinned) {
            ASSERT_NE(m.mallocRua(c.pinned, QV_MEM_PINNED, "pinned"), 0u) << c.what;
        }
        testing::internal::CaptureStdout();
        gfxtest::StderrCapture capture;
        EXPECT_EQ(m.mallocRua(c.request, QV_MEM_SWAPPABLE, "request"), 0u) << c.what;
        std::string log = capture.text();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(gfxtest::countOf(log, "SERVER_MEMORY_SIZE"), 1) << c.what << ": " << log;
    }
}

TEST_F(MemManagerTest, ManagerWithoutAreaRefusesEveryAllocation)
{
    chipemu_fault_inject("RUAMalloc", 0, RM_FAILED, 1, 0);
    testing::internal::CaptureStderr();
    QVMemManager m(0);
    std::string log = testing::internal::GetCapturedStderr();
    // The established text gives the size in hexadecimal without 0x: the
    // line says what it is.
    EXPECT_NE(log.find("LIBQVGFX : failed mem manager area size(D00000): no area of 0xD00000 (13631488) bytes "
                       "from chip memory\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(m.getAreaAddr(), 0u);
    for (unsigned int size : {1u, 4096u, 0xD00000u})
        EXPECT_EQ(m.mallocRua(size, QV_MEM_PINNED, "none"), 0u) << size;
}

// The heap copy is only ever made through a working mapping: a failed one
// leaves the item where it is, in chip memory or on the heap.
TEST_F(MemManagerTest, FailedMappingNeverMovesData)
{
    QVMemManager m(0);
    unsigned int keys[3];
    QVMemItem* items[3];
    for (int i = 0; i < 3; i++) {
        keys[i] = m.mallocRua(4 * MiB, QV_MEM_SWAPPABLE, "s");
        fill(m, keys[i], 40 + i);
        items[i] = itemOf(m, keys[i]);
        items[i]->accessTime = 100 + i;
    }

    chipemu_fault_inject("RUAMap", 0, RM_FAILED, -1, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.mallocRua(2 * MiB, QV_MEM_PINNED, "new"), 0u);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(items[i]->memAddr, nullptr) << i;
    EXPECT_EQ(m.show(7), 0);
    chipemu_fault_clear();

    // The oldest goes out for real; room is made, and its way back fails.
    unsigned int extra = m.mallocRua(2 * MiB, QV_MEM_PINNED, "new");
    ASSERT_NE(extra, 0u);
    ASSERT_NE(items[0]->memAddr, nullptr);
    m.freeRua(extra);
    chipemu_fault_inject("RUAMap", 0, RM_FAILED, -1, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.getRua(keys[0]), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(items[0]->memAddr, nullptr);
    EXPECT_EQ(items[0]->isUse, 0);
    EXPECT_EQ(m.show(8), 0);
    chipemu_fault_clear();
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(intact(m, keys[i], 40 + i)) << i;
}

// An unlock whose chip lock fails keeps its mapping while the use goes back.
// Swapping that key out must not keep the mapping: its old place goes to
// someone else, and the way back would copy through it.
TEST_F(MemManagerTest, SwappedOutKeyKeepsNoMappingOfItsOldPlace)
{
    QVMemManager m(0);
    unsigned int a = m.mallocRua(4 * MiB, QV_MEM_SWAPPABLE, "a");
    unsigned int b = m.mallocRua(8 * MiB, QV_MEM_PINNED, "b");
    ASSERT_TRUE(a && b);
    fill(m, a, 21);
    ASSERT_NE(m.lockRua(a), nullptr);
    chipemu_fault_inject("RUALock", 0, RM_FAILED, 4, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.unlockRua(a), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : failed QVRUALock"), std::string::npos);
    chipemu_fault_clear();

    unsigned int p = m.mallocRua(4 * MiB, QV_MEM_PINNED, "p"); // takes a's place
    ASSERT_NE(p, 0u);
    QVMemItem* item = itemOf(m, a);
    EXPECT_NE(item->memAddr, nullptr);
    EXPECT_EQ(item->mapAddr, nullptr);
    fill(m, p, 22);
    m.freeRua(b);
    EXPECT_TRUE(intact(m, a, 21)); // back at another address
    EXPECT_TRUE(intact(m, p, 22));
    EXPECT_EQ(m.show(11), 0);
}

TEST_F(MemManagerTest, FailedLockGivesTheUseBack)
{
    QVMemManager m(0);
    unsigned int k = m.mallocRua(4096, QV_MEM_SWAPPABLE, "k");
    chipemu_fault_inject("RUAMap", 0, RM_FAILED, 1, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.lockRua(k), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LIBQVGFX : failed RUAMap"), std::string::npos);
    QVMemItem* item = itemOf(m, k);
    EXPECT_EQ(item->isUse, 0);
    EXPECT_EQ(item->mapAddr, nullptr);
    EXPECT_NE(m.lockRua(k), nullptr);
    EXPECT_EQ(m.unlockRua(k), 0);
}

TEST_F(MemManagerTest, FreeingASwappedOutKeyReturnsItsRange)
{
    QVMemManager m(0);
    unsigned int a = m.mallocRua(4 * MiB, QV_MEM_SWAPPABLE, "a");
    unsigned int b = m.mallocRua(8 * MiB, QV_MEM_PINNED, "b");
    unsigned int p = m.mallocRua(4 * MiB, QV_MEM_PINNED, "p");
    ASSERT_TRUE(a && b && p);
    unsigned int used = m.getUsedSize();
    EXPECT_EQ(m.freeRua(a), 0);
    EXPECT_EQ(m.getUsedSize(), used);
    EXPECT_EQ(m.show(9), 0);
    m.freeRua(p);
    unsigned int q = m.mallocRua(4 * MiB, QV_MEM_PINNED, "q");
    ASSERT_NE(q, 0u);
    EXPECT_EQ(m.getRua(q), m.getAreaAddr());
    EXPECT_EQ(m.show(10), 0);
}

// Whatever state its items are in, a destroyed manager leaves nothing behind:
// the area goes back to the chip and the heap copies and mappings are freed.
TEST_F(MemManagerTest, DestructionGivesTheAreaBack)
{
    RUA* rua = QVgetGfxObject()->getRUA();
    uint32_t before = chipemu_memory_free(rua);
    {
        QVMemManager m(0);
        EXPECT_EQ(chipemu_memory_free(rua), before - m.getAreaSize());
        unsigned int swapped = m.mallocRua(8 * MiB, QV_MEM_SWAPPABLE, "swapped");
        unsigned int mapped = m.mallocRua(1 * MiB, QV_MEM_PINNED, "mapped");
        ASSERT_NE(m.lockRua(mapped), nullptr);
        ASSERT_NE(m.mallocRua(8 * MiB, QV_MEM_PINNED, "pinned"), 0u);
        EXPECT_EQ(m.getRua(swapped), 0u) << "no room to come back";

        testing::internal::CaptureStdout();
        m.show();
        std::string table = testing::internal::GetCapturedStdout();
        for (const char* name : {"swapped", "mapped", "pinned"})
            EXPECT_NE(table.find(name), std::string::npos) << table;
        EXPECT_NE(table.find("Real Remain Memory = "), std::string::npos);
    }
    EXPECT_EQ(chipemu_memory_free(rua), before);
}

} // namespace
