// Best-fit buffer pool. Free buffers form one ring (list head below) in the
// order they were freed or their pools added; allocation takes the smallest
// buffer that fits and splits it from its upper end.
#include "bget.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Header at the front of every pool buffer. The next buffer begins |bsize| bytes after this
// header, so a pool is walked by adding sizes until the sentinel is reached, and prevfree lets
// brel reach a free predecessor without a walk.
struct bhead {
  bufsize prevfree;  // size of the free buffer before this one, 0 when allocated
  bufsize bsize;     // own size: > 0 free, < 0 allocated, 0 direct block
};

struct bfhead;
struct qlinks {
  bfhead* flink;
  bfhead* blink;
};

// A free buffer: its header, then the ring links, which take the first 16 user bytes. This is why
// no buffer smaller than BGET_MIN_SIZE is handed out.
struct bfhead {
  bhead bh;
  qlinks ql;
};

// The bh field sits right before the user memory, like any pool header, so brel and
// bget_usable_size read the header at buffer - 16 and know a direct block by its bsize of 0; pad
// holds the size at 32 bytes, a quantum multiple.
struct bdhead {
  bufsize tsize;  // total size of the direct block
  bufsize pad;
  bhead bh;
};

static_assert(sizeof(bhead) == BGET_HEADER, "pool header size");
static_assert(sizeof(bfhead) == BGET_FREE_HEADER, "free header size");
static_assert(sizeof(bdhead) == BGET_DIRECT_HEADER, "direct header size");
static_assert(BGET_HEADER % BGET_QUANTUM == 0 && BGET_DIRECT_HEADER % BGET_QUANTUM == 0,
              "headers keep user memory aligned");

// bsize of the header that closes each pool area. bpoold and bpoolv stop on it. Because it is
// negative it reads as allocated, so merging never runs past the end of a pool.
constexpr bufsize kSentinel = LONG_MIN;

// freelist is a dummy ring node with size 0 that is never handed out. pool_len is 0 before the
// first pool, then that pool's length, and -1 once two pools of different lengths have been added.
struct PoolState {
  bfhead freelist;
  bufsize totalloc, maxalloc;
  long numget, numrel;
  long numpblk, numpget, numprel, numdget, numdrel;
  bufsize pool_len;
  bget_compact_fn compfcn;
  bget_acquire_fn acqfcn;
  bget_release_fn relfcn;
  bufsize exp_incr;
};

// The ring starts empty: both links of the head point at the head itself.
PoolState S = {{{0, 0}, {&S.freelist, &S.freelist}}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr,
               nullptr, nullptr, 0};

[[noreturn]] void pool_fail(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: pool check failed: %s\n", file, line, cond);
  std::fflush(stderr);
  std::abort();
}
// Aborts with the text of the condition; it does not depend on NDEBUG.
#define POOL_CHECK(c) ((c) ? (void)0 : pool_fail(#c, "bget.cpp", __LINE__))

// Offsets may be negative, to step back from a user pointer to its header.
inline bhead* head_at(void* p, bufsize off) {
  return reinterpret_cast<bhead*>(static_cast<char*>(p) + off);
}
inline bfhead* free_at(void* p, bufsize off) {
  return reinterpret_cast<bfhead*>(static_cast<char*>(p) + off);
}

// Both neighbours must point back at b before the splice, so a broken ring aborts instead of being
// written through.
void unlink_free(bfhead* b) {
  POOL_CHECK(b->ql.blink->ql.flink == b);
  POOL_CHECK(b->ql.flink->ql.blink == b);
  b->ql.blink->ql.flink = b->ql.flink;
  b->ql.flink->ql.blink = b->ql.blink;
}

// Inserts before the head, that is at the tail, so the ring keeps insertion order. bget's
// first-wins tie rule therefore prefers the older of two equal blocks.
void append_free(bfhead* b) {
  POOL_CHECK(S.freelist.ql.blink->ql.flink == &S.freelist);
  b->ql.flink = &S.freelist;
  b->ql.blink = S.freelist.ql.blink;
  S.freelist.ql.blink->ql.flink = b;
  S.freelist.ql.blink = b;
}

// Fills everything behind the links with BGET_WIPE; wipe_intact later finds any write into free
// memory by checking for that byte.
void wipe(bfhead* b) {
  std::memset(reinterpret_cast<char*>(b) + sizeof(bfhead), BGET_WIPE,
              static_cast<size_t>(b->bh.bsize) - sizeof(bfhead));
}

bool wipe_intact(bfhead* b) {
  const unsigned char* p = reinterpret_cast<unsigned char*>(b) + sizeof(bfhead);
  for (bufsize i = 0; i < b->bh.bsize - static_cast<bufsize>(sizeof(bfhead)); i++)
    if (p[i] != BGET_WIPE) return false;
  return true;
}

bool links_ok(bfhead* b) { return b->ql.blink->ql.flink == b && b->ql.flink->ql.blink == b; }

// Raises small requests to BGET_MIN_SIZE and rounds up to the quantum: 1 gives 16, 17 gives 32, 33
// gives 48.
bufsize round_request(bufsize size) {
  if (size < BGET_MIN_SIZE) size = BGET_MIN_SIZE;
  return (size + (BGET_QUANTUM - 1)) & ~static_cast<bufsize>(BGET_QUANTUM - 1);
}

// Counts whole buffers, header included; maxalloc keeps the peak.
void count_alloc(bufsize n) {
  S.totalloc += n;
  if (S.totalloc > S.maxalloc) S.maxalloc = S.totalloc;
  S.numget++;
}

// Makes a block of tsize bytes a direct buffer and hands out its user part.
void* hand_out_direct(bdhead* bdh, bufsize tsize) {
  // bsize 0 marks a direct block; brel checks that prevfree is 0.
  bdh->tsize = tsize;
  bdh->pad = 0;
  bdh->bh.prevfree = 0;
  bdh->bh.bsize = 0;
  count_alloc(tsize);
  S.numdget++;
  return reinterpret_cast<char*>(bdh) + sizeof(bdhead);
}

}  // namespace

extern "C" {

// Tries a best-fit search first. It then calls the compaction callback, searching again each time
// that reports success, and then acquires either a direct block or a new pool area, after which it
// searches again.
void* bget(bufsize requested) {
  if (requested < 1) return nullptr;
  // Largest size that cannot overflow the arithmetic below.
  if (requested > LONG_MAX / 2) return nullptr;
#ifdef ZT_HEAP_BLOCKS
  {
    // Checking build: every buffer is a direct block of exactly the size
    // asked for, straight from the heap, so a memory checker sees a byte
    // read or written past it.
    const bufsize tsize = requested + static_cast<bufsize>(sizeof(bdhead));
    bdhead* bdh = static_cast<bdhead*>(std::malloc(static_cast<size_t>(tsize)));
    return bdh != nullptr ? hand_out_direct(bdh, tsize) : nullptr;
  }
#endif
  // Buffer size with header: a request of 20 becomes 32 + 16 = 48.
  const bufsize size = round_request(requested) + static_cast<bufsize>(sizeof(bhead));
  int compact_seq = 0;

  for (;;) {
    bfhead* best = nullptr;
    for (bfhead* b = S.freelist.ql.flink; b != &S.freelist; b = b->ql.flink) {
      POOL_CHECK(b->bh.bsize > 0);
      POOL_CHECK(b->ql.flink->ql.blink == b);
      if (b->bh.bsize >= size && (best == nullptr || b->bh.bsize < best->bh.bsize)) {
        best = b;
        // Nothing fits better than an exact fit, and among equals the first wins.
        if (b->bh.bsize == size) break;
      }
    }
    if (best != nullptr) {
      bfhead* b = best;
      bhead* ba;
      // A split happens only when the remainder is larger than a free header (32). From a free 112
      // with size 48, the remainder of 64 stays free and the allocation starts at offset 64. A
      // free 64 is handed out whole, because its remainder is only 16.
      if (b->bh.bsize - size > static_cast<bufsize>(sizeof(bfhead))) {
        // Give out the upper end; the free part keeps its place in the list.
        ba = head_at(b, b->bh.bsize - size);
        bhead* bn = head_at(ba, size);
        // The header that follows must record the free block's old size as its prevfree.
        POOL_CHECK(bn->prevfree == b->bh.bsize);
        b->bh.bsize -= size;
        // The new buffer records the free part before it, so its release can merge into it.
        ba->prevfree = b->bh.bsize;
        ba->bsize = -size;
        bn->prevfree = 0;
        count_alloc(size);
      } else {
        // Handed out whole: up to 32 bytes more than asked for, all counted by count_alloc.
        unlink_free(b);
        ba = &b->bh;
        bhead* bn = head_at(b, b->bh.bsize);
        POOL_CHECK(bn->prevfree == b->bh.bsize);
        count_alloc(b->bh.bsize);
        b->bh.bsize = -b->bh.bsize;
        bn->prevfree = 0;
      }
      return reinterpret_cast<char*>(ba) + sizeof(bhead);
    }

    // compact_seq numbers the attempts within this one call, starting at 1.
    if (S.compfcn != nullptr && S.compfcn(size, ++compact_seq)) continue;
    if (S.acqfcn == nullptr) return nullptr;

    // A buffer that would not fit in an expansion area beside its sentinel becomes a direct block.
    // With exp_incr 4096, a size above 4080 goes direct, and tsize = size + 16 for the larger
    // direct header.
    if (size > S.exp_incr - static_cast<bufsize>(sizeof(bhead))) {
      const bufsize tsize = size + static_cast<bufsize>(sizeof(bdhead) - sizeof(bhead));
      bdhead* bdh = static_cast<bdhead*>(S.acqfcn(tsize));
      return bdh != nullptr ? hand_out_direct(bdh, tsize) : nullptr;
    }
    // The new area joins the pool, and the next pass of the loop finds its buffer.
    void* area = S.acqfcn(S.exp_incr);
    if (area == nullptr) return nullptr;
    bpool(area, S.exp_incr);
  }
}

// For a pool buffer this is the whole buffer minus its header, so it can exceed the request:
// asking for 20 gives 32.
bufsize bget_usable_size(void* buffer) {
  bhead* b = head_at(buffer, -static_cast<bufsize>(sizeof(bhead)));
  if (b->bsize == 0) {
    bdhead* bdh = reinterpret_cast<bdhead*>(static_cast<char*>(buffer) - sizeof(bdhead));
    return bdh->tsize - static_cast<bufsize>(sizeof(bdhead));
  }
  POOL_CHECK(b->bsize < 0);
  return -b->bsize - static_cast<bufsize>(sizeof(bhead));
}

// Zeroes every usable byte, not only the bytes requested.
void* bgetz(bufsize size) {
  void* buf = bget(size);
  if (buf != nullptr) std::memset(buf, 0, static_cast<size_t>(bget_usable_size(buf)));
  return buf;
}

// Always moves the data to a new buffer. When bget fails, nullptr is returned and the old buffer
// is kept; with a null buffer this is plain bget.
void* bgetr(void* buffer, bufsize size) {
  void* nbuf = bget(size);
  if (nbuf == nullptr || buffer == nullptr) return nbuf;
  bufsize osize = bget_usable_size(buffer);
  bufsize nsize = bget_usable_size(nbuf);
  std::memcpy(nbuf, buffer, static_cast<size_t>(osize < nsize ? osize : nsize));
  brel(buffer);
  return nbuf;
}

void brel(void* buffer) {
  POOL_CHECK(buffer != nullptr);
  S.numrel++;
  bfhead* b = free_at(buffer, -static_cast<bufsize>(sizeof(bhead)));

  // A direct block has its user part wiped and goes back through relfcn, or to free in the
  // checking build.
  if (b->bh.bsize == 0) {
    bdhead* bdh = reinterpret_cast<bdhead*>(static_cast<char*>(buffer) - sizeof(bdhead));
    POOL_CHECK(bdh->bh.prevfree == 0);
    S.totalloc -= bdh->tsize;
    POOL_CHECK(S.totalloc >= 0);
    S.numdrel++;
    std::memset(buffer, BGET_WIPE, static_cast<size_t>(bdh->tsize - sizeof(bdhead)));
#ifdef ZT_HEAP_BLOCKS
    std::free(bdh);
    return;
#endif
    POOL_CHECK(S.relfcn != nullptr);
    S.relfcn(bdh);
    return;
  }

  // Releasing a buffer that is not allocated (a second release) would corrupt the lists.
  POOL_CHECK(b->bh.bsize < 0);
  bufsize size = -b->bh.bsize;
  // The following header must show this buffer as allocated (prevfree 0).
  POOL_CHECK(head_at(b, size)->prevfree == 0);
  S.totalloc -= size;
  POOL_CHECK(S.totalloc >= 0);

  // Free neighbours are wiped already: only the bytes that become free
  // here are wiped, so a release costs its own size and not that of the
  // free block it joins.
  char* const released = reinterpret_cast<char*>(b);
  // Merging into a free predecessor: that block grows and keeps its ring place. The released
  // header is now inner memory, so all of it is wiped.
  if (b->bh.prevfree != 0) {
    bfhead* prev = free_at(b, -b->bh.prevfree);
    POOL_CHECK(prev->bh.bsize == b->bh.prevfree);
    prev->bh.bsize += size;
    b = prev;
    std::memset(released, BGET_WIPE, static_cast<size_t>(size));
  } else {
    // Otherwise the buffer becomes a free buffer of its own at the ring's tail. Its links live in
    // its first user bytes, so wiping starts behind them.
    b->bh.bsize = size;
    append_free(b);
    std::memset(released + sizeof(bfhead), BGET_WIPE, static_cast<size_t>(size) - sizeof(bfhead));
  }

  // A free successor is unlinked and absorbed. Only its header and links need wiping; the rest was
  // wiped already.
  bfhead* bn = free_at(b, b->bh.bsize);
  if (bn->bh.bsize > 0) {
    POOL_CHECK(head_at(bn, bn->bh.bsize)->prevfree == bn->bh.bsize);
    unlink_free(bn);
    b->bh.bsize += bn->bh.bsize;
    std::memset(bn, BGET_WIPE, sizeof(bfhead));
    bn = free_at(b, b->bh.bsize);
  }
  // After merging, the next buffer is allocated or the sentinel, so no two free buffers ever lie
  // side by side.
  POOL_CHECK(bn->bh.bsize < 0);
  bn->bh.prevfree = b->bh.bsize;

  // When all pools share one length and this free block now covers a whole pool (prevfree 0 at the
  // start, sentinel right after), the area goes back through relfcn. With pool_len 4096, that is a
  // free size of 4080.
  if (S.relfcn != nullptr && S.pool_len > 0 &&
      b->bh.bsize == S.pool_len - static_cast<bufsize>(sizeof(bhead)) && b->bh.prevfree == 0 &&
      bn->bh.bsize == kSentinel) {
    unlink_free(b);
    S.numpblk--;
    S.numprel++;
    S.relfcn(b);
  }
}

// An area at an address 8 past a quantum boundary starts 8 bytes later and 8 bytes shorter, then
// its length is cut down to a multiple of 16. The area holds one free buffer and a 16-byte
// sentinel at its end.
void bpool(void* area, bufsize length) {
  POOL_CHECK(area != nullptr);
  // Buffers start on the quantum: an area that does not is trimmed at its front.
  const bufsize skew = static_cast<bufsize>(reinterpret_cast<uintptr_t>(area) % BGET_QUANTUM);
  if (skew != 0) {
    area = static_cast<char*>(area) + (BGET_QUANTUM - skew);
    length -= BGET_QUANTUM - skew;
  }
  length &= ~static_cast<bufsize>(BGET_QUANTUM - 1);
  // Room for one free buffer header plus the sentinel: 48 bytes.
  POOL_CHECK(length >= static_cast<bufsize>(sizeof(bfhead) + sizeof(bhead)));
  if (S.pool_len == 0)
    S.pool_len = length;
  else if (length != S.pool_len)
    S.pool_len = -1;
  S.numpget++;
  S.numpblk++;

  bfhead* b = static_cast<bfhead*>(area);
  b->bh.prevfree = 0;
  b->bh.bsize = length - static_cast<bufsize>(sizeof(bhead));
  append_free(b);
  wipe(b);
  bhead* sentinel = head_at(b, b->bh.bsize);
  sentinel->prevfree = b->bh.bsize;
  sentinel->bsize = kSentinel;
}

void bectl(bget_compact_fn compact, bget_acquire_fn acquire, bget_release_fn release,
           bufsize increment) {
  S.compfcn = compact;
  S.acqfcn = acquire;
  S.relfcn = release;
  // The increment is rounded down to the quantum. Without an acquire function, bget returns
  // nullptr once nothing fits.
  S.exp_incr = increment & ~static_cast<bufsize>(BGET_QUANTUM - 1);
}

// Forgets every pool by emptying the ring and the counters; the areas are not released. pool_len
// and the callbacks stay, and bpoolreset clears those too.
void bpoolclr(void) {
  S.freelist.ql.flink = S.freelist.ql.blink = &S.freelist;
  S.totalloc = S.maxalloc = 0;
  S.numget = S.numrel = 0;
  S.numpblk = S.numpget = S.numprel = S.numdget = S.numdrel = 0;
}

void bpoolreset(void) {
  bpoolclr();
  S.pool_len = 0;
  S.compfcn = nullptr;
  S.acqfcn = nullptr;
  S.relfcn = nullptr;
  S.exp_incr = 0;
}

// Free sizes include headers; largestFree is -1 when the ring is empty.
void bstats(bufsize* allocated, bufsize* peak, bufsize* totalFree, bufsize* largestFree,
            long* gets, long* releases) {
  bufsize total = 0, largest = -1;
  for (bfhead* b = S.freelist.ql.flink; b != &S.freelist; b = b->ql.flink) {
    POOL_CHECK(b->bh.bsize > 0);
    total += b->bh.bsize;
    if (b->bh.bsize > largest) largest = b->bh.bsize;
  }
  *allocated = S.totalloc;
  *peak = S.maxalloc;
  *totalFree = total;
  *largestFree = largest;
  *gets = S.numget;
  *releases = S.numrel;
}

// The increment is reported negated once pools of different lengths have been added.
void bstatse(bufsize* increment, long* pools, long* poolGets, long* poolReleases,
             long* directGets, long* directReleases) {
  *increment = S.pool_len < 0 ? -S.exp_incr : S.exp_incr;
  *pools = S.numpblk;
  *poolGets = S.numpget;
  *poolReleases = S.numprel;
  *directGets = S.numdget;
  *directReleases = S.numdrel;
}

// Takes the user pointer. For a free buffer the links are skipped and only the wiped part is
// dumped.
void bufdump(void* buffer) {
  bhead* b = head_at(buffer, -static_cast<bufsize>(sizeof(bhead)));
  const unsigned char* p;
  bufsize count;
  if (b->bsize == 0) {
    p = static_cast<unsigned char*>(buffer);
    count = reinterpret_cast<bdhead*>(static_cast<char*>(buffer) - sizeof(bdhead))->tsize -
            static_cast<bufsize>(sizeof(bdhead));
  } else if (b->bsize < 0) {
    p = static_cast<unsigned char*>(buffer);
    count = -b->bsize - static_cast<bufsize>(sizeof(bhead));
  } else {
    p = static_cast<unsigned char*>(buffer) + sizeof(qlinks);
    count = b->bsize - static_cast<bufsize>(sizeof(bfhead));
  }

  char hex[16 * 3 + 1], ascii[17];
  const unsigned char* prev = nullptr;
  long skipped = 0;
  // One repeated line prints normally; longer runs collapse into a single message.
  auto flush_skipped = [&]() {
    if (skipped == 1) {
      std::printf("%-48s   %s\n", hex, ascii);
    } else if (skipped > 1) {
      std::printf("     (%ld lines [%ld bytes] identical to above line skipped)\n", skipped,
                  skipped * 16);
    }
    skipped = 0;
  };
  while (count > 0) {
    bufsize n = count > 16 ? 16 : count;
    // Only full 16-byte lines count as repeats of the line before.
    bool same = prev != nullptr && n == 16 && std::memcmp(prev, p, 16) == 0;
    if (!same) flush_skipped();
    char* h = hex;
    for (bufsize i = 0; i < n; i++) {
      // Each entry is three characters plus the terminator, which fits the 4 allowed.
      h += std::snprintf(h, 4, "%02X ", p[i]);
      ascii[i] = (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : ' ';
    }
    *h = '\0';
    ascii[n] = '\0';
    if (same)
      skipped++;
    else
      std::printf("%-48s   %s\n", hex, ascii);
    prev = p;
    p += n;
    count -= n;
  }
  flush_skipped();
}

// pool is the first header: the area given to bpool, moved forward if bpool trimmed it for
// alignment.
void bpoold(void* pool, int dumpAllocated, int dumpFree) {
  bfhead* b = static_cast<bfhead*>(pool);
  while (b->bh.bsize != kSentinel) {
    bufsize bs = b->bh.bsize;
    if (bs < 0) {
      bs = -bs;
      std::printf("Allocated buffer: size %6ld bytes.\n", bs);
      if (dumpAllocated) bufdump(reinterpret_cast<char*>(b) + sizeof(bhead));
    } else {
      std::printf("Free block:       size %6ld bytes.%s\n", bs,
                  links_ok(b) ? "" : "  (Bad free list links)");
      // An overwritten free block is dumped whether or not dumpFree is set.
      if (!wipe_intact(b)) {
        std::printf("(Contents of above free block have been overstored.)\n");
        bufdump(reinterpret_cast<char*>(b) + sizeof(bhead));
      } else if (dumpFree) {
        bufdump(reinterpret_cast<char*>(b) + sizeof(bhead));
      }
    }
    // A zero size would loop forever.
    POOL_CHECK(bs > 0);
    b = free_at(b, bs);
  }
}

// Prints and aborts at the first bad link or overwritten free block; otherwise returns 1.
int bpoolv(void* pool) {
  bfhead* b = static_cast<bfhead*>(pool);
  while (b->bh.bsize != kSentinel) {
    bufsize bs = b->bh.bsize;
    if (bs < 0) {
      bs = -bs;
    } else {
      if (!links_ok(b)) {
        std::printf("Free block: size %6ld bytes.  (Bad free list links)\n", bs);
        std::fflush(stdout);
        POOL_CHECK(links_ok(b));
      }
      if (!wipe_intact(b)) {
        std::printf("(Contents of above free block have been overstored.)\n");
        bufdump(reinterpret_cast<char*>(b) + sizeof(bhead));
        std::fflush(stdout);
        POOL_CHECK(wipe_intact(b));
      }
    }
    POOL_CHECK(bs > 0);
    b = free_at(b, bs);
  }
  return 1;
}

}  // extern "C"
