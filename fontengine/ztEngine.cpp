// Engine state, start and stop, and the glue that gives FreeType all its
// memory from the engine's pool.
#include <cstdlib>
#include <cstring>

#include "bget.h"
#include "ztInternal.h"

#include FT_MODULE_H

extern "C" {

unsigned int zt_Attribute = 0;
unsigned int zt_AttrValue = 0;
int zt_antialiase = 1;
int zt_CacheLiftCycle = 0;
unsigned int zt_LoadFontFlag = 0;
int zt_GammaIndex = 5;
int zt_bmalloc_tot_size = 0x100000;
int zt_bmalloc_inc_size = 0x10000;
void* zt_bmalloc_buffer = nullptr;
void* zt_bmalloc_ptrArray[ZT_BMALLOC_TABLE_SIZE];
int zt_bnalloc_index = 0;

int zt_error = 0;
unsigned zt_embedded_bitmap = 1;
int zt_antialias = 1;
int zt_hint_mode = 2;
unsigned zt_use_bk_color = 0;
unsigned zt_bk_color = 0;
void* zt_reference_buffer = nullptr;
unsigned zt_mask_out = 0;
FT_Library zt_library = nullptr;

}  // extern "C"

namespace {

FT_Memory g_memory = nullptr;

// Smallest pool and glyph-cache figures the engine can work with: a pool
// below one expansion step only adds expansion pools at once, and a budget
// below one step leaves nothing for the exhaustion policy to lower.
constexpr int kMinPoolBytes = 0x10000;
constexpr unsigned kBudgetStep = 0x10000;
constexpr unsigned kMinBudget = 0x10000;

FT_Memory create_memory_record() {
  if (zt_bmalloc_buffer == nullptr) init_bmalloc();
  FT_Memory m = static_cast<FT_Memory>(bget(sizeof(FT_MemoryRec_)));
  if (m == nullptr) return nullptr;
  m->user = nullptr;
  m->alloc = ft_alloc;
  m->free = ft_free;
  m->realloc = ft_realloc;
  return m;
}

// After the library has ended: the record, then the whole pool.
void end_memory_record() {
  if (g_memory != nullptr) g_memory->free(g_memory, g_memory);
  g_memory = nullptr;
  bpoolclr();
  std::free(zt_bmalloc_buffer);
  zt_bmalloc_buffer = nullptr;
  bfreeall();
}

}  // namespace

extern "C" {

// ---- pool glue ----

void init_bmalloc(void) {
  if (zt_bmalloc_buffer != nullptr) return;
  // The size may have been set directly, past the start-up's clamp.
  if (zt_bmalloc_tot_size < kMinPoolBytes) zt_bmalloc_tot_size = kMinPoolBytes;
  void* area = std::malloc(static_cast<size_t>(zt_bmalloc_tot_size));
  if (area == nullptr) return;
  zt_bmalloc_buffer = area;
  bpool(area, zt_bmalloc_tot_size);
  bectl(nullptr, bmalloc, bfree, zt_bmalloc_inc_size);
}

void* bmalloc(long size) {
  // The last entry stays empty, so at most 255 blocks live at a time.
  int slot = -1;
  for (int i = 0; i < ZT_BMALLOC_TABLE_SIZE - 1; i++) {
    if (zt_bmalloc_ptrArray[i] == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot < 0 || size < 1) return nullptr;
  void* block = std::malloc(static_cast<size_t>(size));
  if (block == nullptr) return nullptr;
  zt_bmalloc_ptrArray[slot] = block;
  zt_bnalloc_index++;
  return block;
}

// Gives a block that the pool no longer uses (a direct block, or a whole
// expansion pool) back to the heap, so its table entry can serve again.
void bfree(void* block) {
  for (int i = 0; i < ZT_BMALLOC_TABLE_SIZE; i++) {
    if (zt_bmalloc_ptrArray[i] == block) {
      std::free(block);
      zt_bmalloc_ptrArray[i] = nullptr;
      zt_bnalloc_index--;
      return;
    }
  }
}

void bfreeall(void) {
  for (int i = 0; i < ZT_BMALLOC_TABLE_SIZE; i++) {
    std::free(zt_bmalloc_ptrArray[i]);
    zt_bmalloc_ptrArray[i] = nullptr;
  }
  zt_bnalloc_index = 0;
}

void* ft_alloc(FT_Memory memory, long size) {
  (void)memory;
  if (zt_bmalloc_buffer == nullptr) init_bmalloc();
  if (size < 1) size = 1;
  void* block = bget(size);
  while (block == nullptr) {
    zt_CompressCache();  // ends the process once the cache budget is used up
    block = bget(size);
  }
  std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void ft_free(FT_Memory memory, void* block) {
  (void)memory;
  if (block != nullptr) brel(block);
}

void* ft_realloc(FT_Memory memory, long cur_size, long new_size, void* block) {
  void* fresh = ft_alloc(memory, new_size);
  if (block != nullptr) {
    std::memcpy(fresh, block, static_cast<size_t>(cur_size < new_size ? cur_size : new_size));
    ft_free(memory, block);
  }
  return fresh;
}

void* zt_pool_alloc(long size) { return ft_alloc(g_memory, size); }

// No cache shrinking and no exit here: one oversized font file must not end
// the display owner.
void* zt_pool_try_alloc(long size) {
  if (zt_bmalloc_buffer == nullptr) init_bmalloc();
  if (size < 1) size = 1;
  void* block = bget(size);
  if (block != nullptr) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void zt_pool_free(void* block) { ft_free(g_memory, block); }

// ---- start and stop ----

int zt_InitFontEngine(int poolBytes, unsigned cacheBytes) {
  // A second start ends the running library and caches first; the pool and
  // the registry (which lives in it) stay.
  if (zt_library != nullptr) {
    zt_cache_destroy();
    FT_Done_Library(zt_library);
    zt_library = nullptr;
  }
  if (poolBytes > 0) zt_bmalloc_tot_size = poolBytes < kMinPoolBytes ? kMinPoolBytes : poolBytes;
  unsigned budget = cacheBytes > kBudgetStep ? cacheBytes - kBudgetStep : 0;
  zt_cache_set_budget(budget < kMinBudget ? kMinBudget : budget);

  if (g_memory == nullptr) g_memory = create_memory_record();
  if (g_memory == nullptr) {
    zt_error = FT_Err_Out_Of_Memory;
    end_memory_record();
    return zt_error;
  }
  zt_error = FT_New_Library(g_memory, &zt_library);
  if (zt_error != 0) {
    zt_library = nullptr;
    end_memory_record();
    return zt_error;
  }
  FT_Add_Default_Modules(zt_library);
  zt_error = zt_cache_create();
  return zt_error;
}

int zt_TermFontEngine(void) {
  zt_release_fonts();
  zt_cache_destroy();
  if (zt_library != nullptr) FT_Done_Library(zt_library);
  zt_library = nullptr;
  end_memory_record();
  return 0;
}

// ---- state setters and getters ----

void zt_Set_BIDI(void) {}

void zt_SetEmbeddedBitmap(unsigned flag) { zt_embedded_bitmap = flag; }

unsigned zt_GetEmbeddedBitmap(void) { return zt_embedded_bitmap; }

void zt_IncreaseGamma(void) {
  if (zt_GammaIndex > 0) zt_GammaIndex--;
}

void zt_DecreaseGamma(void) {
  if (zt_GammaIndex < 20) zt_GammaIndex++;
}

int zt_SetGamma(int index) {
  if (index >= 0 && index <= 20) zt_GammaIndex = index;
  return zt_GammaIndex;
}

int zt_GetGamma(void) { return zt_GammaIndex; }

unsigned zt_SetUseBkColor(unsigned flag) { return zt_use_bk_color = flag; }

unsigned zt_SetBkColor(unsigned colour) { return zt_bk_color = colour; }

void* zt_SetRefferenceTargetBuffer(void* pixels) { return zt_reference_buffer = pixels; }

void* zt_GetRefferenceTargetBuffer(void) { return zt_reference_buffer; }

unsigned zt_SetMaskOut(unsigned mask) { return zt_mask_out = mask; }

unsigned zt_SetLoadFontFlag(unsigned flag) { return zt_LoadFontFlag = flag; }

void zt_LogMessage(const char* format, ...) { (void)format; }

void PanicZ(const char* message) { (void)message; }

}  // extern "C"
