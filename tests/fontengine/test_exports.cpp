// Every name of the engine core that programs resolve at run time is
// exported, unmangled, from a shared object that links the archive whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(Exports, EngineNamesResolveFromASharedObject) {
  void* so = dlopen(FONTENGINE_EXPORTS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  const char* names[] = {
      // start, stop and state
      "zt_InitFontEngine", "zt_TermFontEngine", "zt_Set_BIDI", "zt_SetEmbeddedBitmap",
      "zt_GetEmbeddedBitmap", "zt_IncreaseGamma", "zt_DecreaseGamma", "zt_SetGamma", "zt_GetGamma",
      "zt_SetUseBkColor", "zt_SetBkColor", "zt_SetRefferenceTargetBuffer",
      "zt_GetRefferenceTargetBuffer", "zt_SetMaskOut", "zt_SetLoadFontFlag", "zt_LogMessage",
      "PanicZ",
      // files and heap
      "zt_FileOpen", "zt_FileCreate", "zt_FileClose", "zt_FileSeek", "zt_FileRead", "zt_FileWrite",
      "zt_FilePos", "zt_alloc", "zt_free",
      // cache figures
      "zt_GetCacheWeight", "zt_GetPermCacheWeight", "zt_GetCacheNodes", "zt_ReleaseCache",
      "zt_CompressCache", "zt_ClearCache", "zt_PreCache", "zt_SaveCache", "zt_LoadCache",
      // pool
      "bget", "bgetz", "bgetr", "brel", "bpool", "bectl", "bpoolclr", "bstats", "bstatse", "bufdump",
      "bpoold", "bpoolv", "init_bmalloc", "bmalloc", "bfree", "bfreeall", "ft_alloc", "ft_free",
      "ft_realloc", "stream_read", "stream_close",
      // registry
      "zt_InstallFont", "zt_InstallMemoryFont", "zt_GetFontList", "zt_SelectFont", "zt_DeleteFont",
      "zt_MMF_SetAxisValue", "zt_MMF_GetAxisName", "zt_MMF_GetInfo", "zt_GetHorzMetrics",
      // KS C 5601
      "ksc2unicode", "unicode2ksc", "zt_ksc2unicode", "zt_unicode2ksc",
      // variables
      "zt_Attribute", "zt_AttrValue", "zt_antialiase", "zt_CacheLiftCycle", "zt_LoadFontFlag",
      "zt_GammaIndex", "zt_bmalloc_tot_size", "zt_bmalloc_inc_size", "zt_bmalloc_buffer",
      "zt_bmalloc_ptrArray", "zt_bnalloc_index",
  };
  for (const char* name : names) EXPECT_NE(dlsym(so, name), nullptr) << name;
  int* gamma = static_cast<int*>(dlsym(so, "zt_GammaIndex"));
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(*gamma, 5);
  dlclose(so);
}

}  // namespace
