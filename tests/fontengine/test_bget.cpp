// The engine's buffer pool: sizes, splitting, direct blocks, statistics,
// wipe pattern, heap blocks given back, and the out-of-memory policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bget.h"
#include "ztEngine.h"
#include "ztInternal.h"

namespace {

constexpr long kArea = 4096;

struct Stats {
  bufsize allocated, peak, totalFree, largestFree;
  long gets, releases;
};

Stats stats() {
  Stats s;
  bstats(&s.allocated, &s.peak, &s.totalFree, &s.largestFree, &s.gets, &s.releases);
  return s;
}

struct StatsE {
  bufsize increment;
  long pools, poolGets, poolReleases, directGets, directReleases;
};

StatsE statse() {
  StatsE s;
  bstatse(&s.increment, &s.pools, &s.poolGets, &s.poolReleases, &s.directGets, &s.directReleases);
  return s;
}

// Acquisition and release functions that record what the pool asks for.
std::vector<void*> g_acquired;
std::vector<void*> g_released;
void* acquire(bufsize n) {
  void* p = std::aligned_alloc(BGET_QUANTUM, static_cast<size_t>((n + 15) & ~15L));
  g_acquired.push_back(p);
  return p;
}
void release(void* p) {
  g_released.push_back(p);
  for (void* a : g_acquired)
    if (a == p) std::free(p);
}

class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    bpoolreset();
    g_acquired.clear();
    g_released.clear();
    area_ = static_cast<char*>(std::aligned_alloc(BGET_QUANTUM, kArea));
    bpool(area_, kArea);
  }
  void TearDown() override {
    bpoolreset();
    std::free(area_);
    for (void* p : g_acquired) {
      bool gone = false;
      for (void* r : g_released) gone |= r == p;
      if (!gone) std::free(p);
    }
  }
  char* area_ = nullptr;
};

TEST_F(Pool, NewPoolIsOneFreeBufferBehindWhichTheWipePatternLies) {
  Stats s = stats();
  EXPECT_EQ(s.allocated, 0);
  EXPECT_EQ(s.totalFree, kArea - BGET_HEADER);  // the rest is the end sentinel
  EXPECT_EQ(s.largestFree, kArea - BGET_HEADER);
  for (long i = BGET_FREE_HEADER; i < kArea - BGET_HEADER; i++)
    ASSERT_EQ(static_cast<unsigned char>(area_[i]), BGET_WIPE) << i;
  EXPECT_EQ(bpoolv(area_), 1);
}

TEST_F(Pool, RequestSizesAreRoundedToTheQuantumWithAMinimum) {
  struct Case {
    bufsize request;
    bufsize taken;  // pool bytes, header included
  } cases[] = {
      {1, BGET_HEADER + BGET_MIN_SIZE},
      {BGET_MIN_SIZE, BGET_HEADER + BGET_MIN_SIZE},
      {BGET_MIN_SIZE + 1, BGET_HEADER + BGET_MIN_SIZE + BGET_QUANTUM},
      {100, BGET_HEADER + 112},
      {128, BGET_HEADER + 128},
  };
  for (const Case& c : cases) {
    bufsize before = stats().allocated;
    void* p = bget(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % BGET_QUANTUM, 0u) << c.request;
    EXPECT_EQ(stats().allocated - before, c.taken) << c.request;
    EXPECT_EQ(bget_usable_size(p), c.taken - BGET_HEADER) << c.request;
  }
}

TEST_F(Pool, UnalignedAreaIsTrimmedToTheQuantum) {
  bpoolreset();
  bpool(area_ + 4, kArea - 4);
  void* p = bget(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % BGET_QUANTUM, 0u);
  EXPECT_GE(static_cast<char*>(p), area_ + 4);
  EXPECT_LE(static_cast<char*>(p) + 16, area_ + kArea);
  EXPECT_EQ(stats().totalFree + stats().allocated, kArea - BGET_QUANTUM - BGET_HEADER);
}

TEST_F(Pool, SizesBelowOneGiveNull) {
  EXPECT_EQ(bget(0), nullptr);
  EXPECT_EQ(bget(-5), nullptr);
  EXPECT_EQ(stats().gets, 0);
}

TEST_F(Pool, BufferLargerByAtMostAFreeHeaderIsGivenWholeElseSplit) {
  const bufsize free0 = kArea - BGET_HEADER;
  struct Case {
    bufsize spare;  // free size minus need
    bool split;
  } cases[] = {{BGET_FREE_HEADER - BGET_QUANTUM, false},
               {BGET_FREE_HEADER, false},
               {BGET_FREE_HEADER + BGET_QUANTUM, true}};
  for (const Case& c : cases) {
    bpoolreset();
    bpool(area_, kArea);
    bufsize need = free0 - c.spare;
    void* p = bget(need - BGET_HEADER);
    ASSERT_NE(p, nullptr) << c.spare;
    Stats s = stats();
    if (c.split) {
      EXPECT_EQ(s.allocated, need) << c.spare;
      EXPECT_EQ(s.totalFree, c.spare) << c.spare;
      // The upper end is given out; the free part stays at the pool's start.
      EXPECT_EQ(static_cast<char*>(p), area_ + c.spare + BGET_HEADER);
    } else {
      EXPECT_EQ(s.allocated, free0) << c.spare;
      EXPECT_EQ(s.largestFree, -1) << c.spare;
      EXPECT_EQ(static_cast<char*>(p), area_ + BGET_HEADER);
    }
  }
}

TEST_F(Pool, BestFitPicksTheSmallestFreeBufferThatFits) {
  // Three free holes of 64, 32 and 64 usable bytes separated by live buffers.
  void* a = bget(64);
  void* keep1 = bget(16);
  void* b = bget(32);
  void* keep2 = bget(16);
  void* c = bget(64);
  void* keep3 = bget(16);
  brel(a);
  brel(b);
  brel(c);
  void* p = bget(32);
  EXPECT_EQ(p, b);
  void* q = bget(64);
  EXPECT_EQ(q, a);  // equal sizes: the one nearest the list head (freed first)
  brel(keep1);
  brel(keep2);
  brel(keep3);
  brel(p);
  brel(q);
  EXPECT_EQ(bpoolv(area_), 1);
}

TEST_F(Pool, ReleaseMergesNeighboursAndWipes) {
  void* a = bget(100);
  void* b = bget(100);
  void* c = bget(100);
  std::memset(b, 0xAB, 100);
  brel(b);
  // Behind the links the released buffer reads as the wipe pattern.
  const unsigned char* bytes = static_cast<unsigned char*>(b) + (BGET_FREE_HEADER - BGET_HEADER);
  for (int i = 0; i < 100 - (BGET_FREE_HEADER - BGET_HEADER); i++) ASSERT_EQ(bytes[i], BGET_WIPE);
  brel(a);
  brel(c);
  Stats s = stats();
  EXPECT_EQ(s.allocated, 0);
  EXPECT_EQ(s.largestFree, kArea - BGET_HEADER);  // one buffer again
  EXPECT_EQ(s.gets, 3);
  EXPECT_EQ(s.releases, 3);
  EXPECT_EQ(s.peak, 3 * (112 + BGET_HEADER));
  EXPECT_EQ(bpoolv(area_), 1);
}

TEST_F(Pool, BgetzClearsAndBgetrKeepsContents) {
  void* z = bgetz(40);
  for (int i = 0; i < bget_usable_size(z); i++) ASSERT_EQ(static_cast<char*>(z)[i], 0);
  std::memcpy(z, "0123456789", 10);
  void* r = bgetr(z, 200);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, "0123456789", 10), 0);
  void* s = bgetr(r, 8);  // shrink: only the smaller usable size is copied
  EXPECT_EQ(std::memcmp(s, "01234567", 8), 0);
  EXPECT_EQ(bgetr(s, kArea * 2), nullptr);  // no acquisition function: old buffer kept
  EXPECT_EQ(std::memcmp(s, "01234567", 8), 0);
  brel(s);
  EXPECT_EQ(stats().allocated, 0);
}

TEST_F(Pool, ExpansionAddsPoolsAndLargeRequestsBecomeDirectBlocks) {
  const bufsize incr = 1024;
  bectl(nullptr, acquire, release, incr);
  void* big = bget(kArea);  // nothing fits: larger than an expansion pool
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(g_acquired.size(), 1u);
  EXPECT_EQ(stats().allocated, kArea + BGET_DIRECT_HEADER);
  StatsE e = statse();
  EXPECT_EQ(e.directGets, 1);

  // The largest request that still fits an expansion pool, once the first pool is full.
  void* fill = bget(kArea - 2 * BGET_HEADER);
  ASSERT_NE(fill, nullptr);
  void* exp = bget(incr - 2 * BGET_HEADER);
  ASSERT_NE(exp, nullptr);
  EXPECT_EQ(g_acquired.size(), 2u);
  e = statse();
  EXPECT_EQ(e.pools, 2);
  EXPECT_EQ(e.poolGets, 2);
  EXPECT_EQ(e.increment, -incr);  // pools of two lengths now exist
  void* direct = bget(incr - 2 * BGET_HEADER + 1);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(statse().directGets, 2);

  for (long i = 0; i < bget_usable_size(big); i++) static_cast<char*>(big)[i] = 7;
  brel(big);
  brel(direct);
  e = statse();
  EXPECT_EQ(e.directReleases, 2);
  EXPECT_EQ(g_released.size(), 2u);  // the two direct blocks went to the release function
  brel(exp);
  brel(fill);
  EXPECT_EQ(stats().allocated, 0);
}

TEST_F(Pool, WholePoolOfTheCommonLengthIsReleased) {
  bectl(nullptr, acquire, release, kArea);
  void* first = bget(kArea - 2 * BGET_HEADER);  // takes the first pool whole
  void* second = bget(64);                       // adds a second pool of the same length
  ASSERT_EQ(g_acquired.size(), 1u);
  brel(second);
  StatsE e = statse();
  EXPECT_EQ(e.poolReleases, 1);
  EXPECT_EQ(e.pools, 1);
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], g_acquired[0]);
  brel(first);  // the first pool is handed to the release function too
  EXPECT_EQ(statse().poolReleases, 2);
  EXPECT_EQ(g_released.back(), static_cast<void*>(area_));
}

TEST_F(Pool, ClearEmptiesListAndCountersButKeepsControl) {
  bectl(nullptr, acquire, release, 1024);
  void* p = bget(64);
  ASSERT_NE(p, nullptr);
  bpoolclr();
  Stats s = stats();
  EXPECT_EQ(s.allocated, 0);
  EXPECT_EQ(s.gets, 0);
  EXPECT_EQ(s.largestFree, -1);
  EXPECT_EQ(statse().increment, 1024);
  void* q = bget(64);  // served from a freshly acquired pool
  EXPECT_NE(q, nullptr);
  EXPECT_EQ(g_acquired.size(), 1u);
}

TEST_F(Pool, DumpsListBuffersAndSkipIdenticalLines) {
  void* p = bget(96);
  std::memset(p, 'x', 96);
  testing::internal::CaptureStdout();
  bufdump(p);
  bpoold(area_, 0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78    xxxxxxxxxxxxxxxx\n"),
            std::string::npos);
  EXPECT_NE(out.find("     (5 lines [80 bytes] identical to above line skipped)\n"), std::string::npos);
  EXPECT_NE(out.find("Allocated buffer: size    112 bytes.\n"), std::string::npos);
  EXPECT_NE(out.find("Free block:       size   3968 bytes.\n"), std::string::npos);
  brel(p);
}

TEST_F(Pool, OverwrittenFreeBufferIsReportedAndStopsValidation) {
  void* a = bget(64);
  void* b = bget(64);
  brel(a);
  static_cast<char*>(a)[40] = 0;  // a caller writes into released memory
  testing::internal::CaptureStdout();
  bpoold(area_, 0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(Contents of above free block have been overstored.)"), std::string::npos);
  EXPECT_DEATH(bpoolv(area_), "pool check failed");
  brel(b);
}

TEST_F(Pool, SecondReleaseOfABufferStopsTheProcess) {
  void* a = bget(64);
  void* keep = bget(64);
  brel(a);
  EXPECT_DEATH(brel(a), "pool check failed");
  brel(keep);
}

// ---- the engine's glue: heap blocks through the block table ----

class EnginePool : public ::testing::Test {
 protected:
  void SetUp() override {
    bpoolreset();
    ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
  }
  void TearDown() override {
    zt_TermFontEngine();
    bpoolreset();
  }
};

TEST_F(EnginePool, DefaultSizesAndClampedArguments) {
  EXPECT_EQ(zt_bmalloc_tot_size, 0x100000);
  EXPECT_NE(zt_bmalloc_buffer, nullptr);
  EXPECT_EQ(zt_cache_max_weight(), 0x70000u);
  struct Case {
    int pool;
    unsigned cache;
    int poolSize;
    unsigned long budget;
  } cases[] = {
      {0x200000, 0x80000, 0x200000, 0x70000},
      {100, 0x20000, 0x10000, 0x10000},  // both raised to one step
      {0, 0x8000, 0x10000, 0x10000},     // 0 keeps the pool size; budget would wrap
  };
  for (const Case& c : cases) {
    zt_TermFontEngine();
    ASSERT_EQ(zt_InitFontEngine(c.pool, c.cache), 0);
    EXPECT_EQ(zt_bmalloc_tot_size, c.poolSize) << c.pool;
    EXPECT_EQ(zt_cache_max_weight(), c.budget) << c.pool;
    bufsize alloc, peak, totalFree, largest;
    long gets, rels;
    bstats(&alloc, &peak, &totalFree, &largest, &gets, &rels);
    // The first pool has the size asked for (expansion pools may follow it).
    EXPECT_GE(alloc + totalFree, c.poolSize - BGET_HEADER) << c.pool;
    if (c.poolSize == 0x200000) {
      EXPECT_EQ(alloc + totalFree, c.poolSize - BGET_HEADER);
    }
  }
  zt_TermFontEngine();
  zt_bmalloc_tot_size = 0x100000;
  ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
}

TEST_F(EnginePool, PoolSizeSetDirectlyIsRaisedToTheMinimumToo) {
  for (int size : {0, 10, -5, 100}) {
    zt_TermFontEngine();
    zt_bmalloc_tot_size = size;
    ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0) << size;
    EXPECT_EQ(zt_bmalloc_tot_size, 0x10000) << size;
    bufsize alloc, peak, totalFree, largest;
    long gets, rels;
    bstats(&alloc, &peak, &totalFree, &largest, &gets, &rels);
    EXPECT_GE(alloc + totalFree, 0x10000 - BGET_HEADER) << size;
  }
  zt_TermFontEngine();
  zt_bmalloc_tot_size = 0x100000;
  ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
}

TEST_F(EnginePool, BlockTableHoldsAtMost255BlocksAndReusesFreedEntries) {
  const int before = zt_bnalloc_index;
  std::vector<void*> blocks;
  while (void* b = bmalloc(16)) {
    blocks.push_back(b);
    ASSERT_LT(blocks.size(), 2u * ZT_BMALLOC_TABLE_SIZE);
  }
  EXPECT_EQ(before + static_cast<int>(blocks.size()), ZT_BMALLOC_TABLE_SIZE - 1);
  EXPECT_EQ(zt_bmalloc_ptrArray[ZT_BMALLOC_TABLE_SIZE - 1], nullptr);
  bfree(blocks[3]);  // the first free entry serves the next acquisition
  blocks[3] = bmalloc(16);
  ASSERT_NE(blocks[3], nullptr);
  EXPECT_EQ(zt_bmalloc_ptrArray[before + 3], blocks[3]);
  EXPECT_EQ(bmalloc(16), nullptr);
  for (void* b : blocks) bfree(b);
  EXPECT_EQ(zt_bnalloc_index, before);
}

TEST_F(EnginePool, DirectBlocksGoBackToTheHeapSoTheTableNeverFills) {
  const int before = zt_bnalloc_index;
  // More requests larger than the whole pool than the table has entries.
  for (int i = 0; i < ZT_BMALLOC_TABLE_SIZE + 10; i++) {
    void* p = zt_pool_alloc(zt_bmalloc_tot_size + 0x1000);
    ASSERT_EQ(zt_bnalloc_index, before + 1);
    zt_pool_free(p);
    ASSERT_EQ(zt_bnalloc_index, before);
  }
  for (int i = before; i < ZT_BMALLOC_TABLE_SIZE; i++) EXPECT_EQ(zt_bmalloc_ptrArray[i], nullptr);
}

TEST_F(EnginePool, PoolMemoryIsClearedForFreeTypeAndWipedWhenReleased) {
  unsigned char* p = static_cast<unsigned char*>(zt_pool_alloc(200));
  for (int i = 0; i < 200; i++) ASSERT_EQ(p[i], 0);
  std::memset(p, 0xEE, 200);
  void* guard = zt_pool_alloc(16);  // keeps p from merging into its neighbour
  zt_pool_free(p);
  // The pool's memory stays addressable: behind the links it reads as the wipe pattern.
  for (int i = BGET_FREE_HEADER - BGET_HEADER; i < 200; i++) ASSERT_EQ(p[i], BGET_WIPE) << i;
  zt_pool_free(guard);
}

TEST_F(EnginePool, RestartAfterStopMakesAFreshPool) {
  for (int round = 0; round < 3; round++) {
    void* big = zt_pool_alloc(0x30000);  // a heap block freed by the stop
    (void)big;
    EXPECT_EQ(zt_TermFontEngine(), 0);
    EXPECT_EQ(zt_bmalloc_buffer, nullptr);
    EXPECT_EQ(zt_bnalloc_index, 0);
    ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
    EXPECT_NE(zt_bmalloc_buffer, nullptr);
  }
}

TEST_F(EnginePool, StartWhileRunningEndsTheOldLibraryFirst) {
  FT_Library old = zt_library;
  bufsize a0, peak, totalFree, largest;
  long gets, rels;
  bstats(&a0, &peak, &totalFree, &largest, &gets, &rels);
  for (int i = 0; i < 5; i++) ASSERT_EQ(zt_InitFontEngine(0, 0x80000), 0);
  bufsize a1;
  bstats(&a1, &peak, &totalFree, &largest, &gets, &rels);
  EXPECT_NE(zt_library, nullptr);
  (void)old;
  EXPECT_EQ(a1, a0);  // nothing of the earlier libraries stays behind in the pool
}

void* failing_acquire(bufsize) { return nullptr; }

TEST_F(EnginePool, ExhaustionLowersTheBudgetStepByStepThenEndsWithStatus5) {
  EXPECT_EXIT(
      {
        bectl(nullptr, failing_acquire, bfree, zt_bmalloc_inc_size);
        for (;;) zt_pool_alloc(0x8000);
      },
      ::testing::ExitedWithCode(5), "");
  // With the system's budget of 0x70000, six steps lower it and the seventh ends the process.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 6; i++) zt_CompressCache();
        std::fprintf(stderr, "budget %#lx\n", zt_cache_max_weight());
        zt_CompressCache();
        std::exit(0);
      },
      ::testing::ExitedWithCode(5), "budget 0x10000");
  // One step of the policy: the budget is lowered by 0x10000.
  unsigned long before = zt_cache_max_weight();
  zt_CompressCache();
  EXPECT_EQ(zt_cache_max_weight(), before - 0x10000);
  zt_ClearCache();
  EXPECT_EQ(zt_cache_max_weight(), before);
}

}  // namespace
