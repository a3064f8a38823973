// The one DES block cipher of the project, built from the tables of the
// standard. libbasis exports the tables under their short C names; quvcrypt
// compiles the same source with DES_CORE_PRIVATE and keeps them to itself.
#pragma once

#include <stdint.h>

// quvcrypt links only the system libraries and exports its own symbols: there
// the tables stay inside the program.
#if defined(DES_CORE_PRIVATE)
#define DES_CORE_TABLE __attribute__((visibility("hidden")))
#else
#define DES_CORE_TABLE
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Bit positions count from 1 at the most significant bit of a block.
extern DES_CORE_TABLE const int32_t ip[64];
extern DES_CORE_TABLE const int32_t fp[64];
extern DES_CORE_TABLE const int32_t e[48];
extern DES_CORE_TABLE const int32_t pc1[56];
extern DES_CORE_TABLE const int32_t pc2[48];
// Total left rotation of the key halves after rounds 1 to 16.
extern DES_CORE_TABLE const int32_t rotate[16];
// The eight boxes one after the other, each 4 rows of 16 values.
extern DES_CORE_TABLE const uint8_t s_box[512];
extern DES_CORE_TABLE const int32_t p32[32];

#ifdef __cplusplus
}

namespace des_core __attribute__((visibility("hidden"))) {

// Sixteen 48-bit round keys. Callers keep it on their own stack and wipe it
// when done, so concurrent callers never share key material.
struct Schedule {
    uint64_t sub[16];
};

void make_schedule(const uint8_t key[8], Schedule *schedule);
uint64_t crypt_block(const Schedule &schedule, uint64_t block, bool decrypt);
// Clears a schedule in a way the compiler cannot drop.
void wipe(void *data, unsigned long size);

uint64_t load_be(const uint8_t *p);
void store_be(uint64_t value, uint8_t *p);

} // namespace des_core
#endif
