/* KS C 5601 <-> Unicode tables (generated; see scripts/gen_ksc_tables.py). */
#ifndef ZT_KSC_TABLES_H
#define ZT_KSC_TABLES_H

#ifdef __cplusplus
extern "C" {
#endif

/* 2350 is 25 rows of 94 cells, rows 0xB0 to 0xC8, matching kHangulFirstIndex and kHangulLastIndex. */
#define ZT_KSC_HANGUL_COUNT 2350
#define ZT_KSC_SYMBOL_COUNT 1115
#define ZT_KSC_REVERSE_COUNT 986

/* Indexed by cell offset from row 0xB0. unicode2ksc binary-searches it, so its values must ascend. */
extern const unsigned short zt_ksc_hangul[ZT_KSC_HANGUL_COUNT];
extern const unsigned short zt_ksc_symbol[ZT_KSC_SYMBOL_COUNT];
/* Pairs of {Unicode, KS code}. unicode2ksc binary-searches on element [0], so they must be sorted
   by it. */
extern const unsigned short zt_ksc_reverse[ZT_KSC_REVERSE_COUNT][2];

#ifdef __cplusplus
}
#endif

#endif
