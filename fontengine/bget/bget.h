/* The font engine's memory pool: a best-fit buffer pool over large areas,
 * grown on demand through an acquisition function, with direct heap blocks
 * for requests larger than an expansion area.
 *
 * Layout on this 64-bit build: every buffer starts with a header of two
 * pointer-sized words (size of the free buffer before it, 0 when that one
 * is allocated; its own size, positive when free, negative when allocated),
 * so that user memory keeps 16-byte alignment; a free buffer keeps the two
 * links of the free list behind its header. */
#ifndef ZT_BGET_H
#define ZT_BGET_H

#ifdef __cplusplus
extern "C" {
#endif

typedef long bufsize;

/* Sizes are rounded up to this quantum (and the user memory aligned to it). */
#define BGET_QUANTUM 16
/* Header in front of every pool buffer. */
#define BGET_HEADER 16
/* Header plus free-list links: the smallest free buffer. A buffer larger
 * than a request by more than this is split. */
#define BGET_FREE_HEADER 32
/* Header of a direct (heap) block: its total size, then a pool header
 * whose own size is 0. */
#define BGET_DIRECT_HEADER 32
/* Smallest usable size handed out: room for the free-list links. */
#define BGET_MIN_SIZE (BGET_FREE_HEADER - BGET_HEADER)
/* Byte that fills released memory behind the free-list links. */
#define BGET_WIPE 0x55

typedef int (*bget_compact_fn)(bufsize size, int sequence);
typedef void* (*bget_acquire_fn)(bufsize size);
typedef void (*bget_release_fn)(void* block);

void* bget(bufsize size);
void* bgetz(bufsize size);
void* bgetr(void* buffer, bufsize size);
void brel(void* buffer);
void bpool(void* area, bufsize length);
void bectl(bget_compact_fn compact, bget_acquire_fn acquire, bget_release_fn release,
           bufsize increment);
void bpoolclr(void);
void bstats(bufsize* allocated, bufsize* peak, bufsize* totalFree, bufsize* largestFree,
            long* gets, long* releases);
void bstatse(bufsize* increment, long* pools, long* poolGets, long* poolReleases,
             long* directGets, long* directReleases);
void bufdump(void* buffer);
void bpoold(void* pool, int dumpAllocated, int dumpFree);
int bpoolv(void* pool);

/* Usable bytes of a buffer handed out by bget. */
bufsize bget_usable_size(void* buffer);
/* Forgets everything, also the common pool length and the expansion
 * control: the state of a process that never used the pool. */
void bpoolreset(void);

#ifdef __cplusplus
}
#endif

#endif
