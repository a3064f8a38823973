// The drawing and measuring names that applications resolve at run time are
// exported, unmangled, from a shared object that links the engine whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(DrawExports, DrawingNamesResolveFromASharedObject)
{
  void* so = dlopen(FONTENGINE_EXPORTS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  const char* names[] = {
      // rectangles and text
      "zt_DrawRectangle", "zt_DrawFrameRect", "zt_DrawText", "zt_DrawText_normal",
      // layout state
      "zt_SetCharSpace", "zt_SetKeepHeightFlag", "zt_GetKeepHeightFlag", "zt_SetKerningFlag",
      "zt_GetKerningFlag", "zt_SetNotDefCharacter", "zt_SetFlashText", "zt_SetBaseLineText",
      // targets and rotation
      "zt_SetDisplayType", "zt_Set_Target_Hints", "zt_SetScreenAngle", "zt_GetScreenAngle",
      "zt_SetRotateScreenAngle", "zt_SetRotateTextAngle", "zt_CalcRotateAngle", "zt_RotatePoint",
      // kept without effect
      "zt_TALVERO_Hanja_Set", "zt_SetLightPosition", "zt_GetStrCount", "zt_DrawText_Alpha",
      "zt_DrawText_Gradation", "zt_DrawText_GradationAlpha", "zt_DrawText_Blur", "zt_DrawText_Outline",
      "zt_DrawText_BlurOutline", "zt_DrawText_OutlineBlur", "zt_DrawText_OutlineShadow",
      "zt_DrawText_Shadow", "zt_DrawText_Cloud", "zt_DrawText_CloudGradation", "zt_DrawText_Emboss",
      "zt_DrawText_Emboss2", "zt_DrawText_SolidCube",
      // effects
      "zt_SelBoldLevel", "FT_GlyphSlot_Oblique2", "FT_GlyphSlot_SemiEmbolden",
      // measuring and images
      "zt_GetTextWidth", "zt_GetTextWidthExt", "zt_GetTextBytes", "zt_GetAscender",
      "zt_GetDescender", "zt_GetTextBBOX", "zt_GetClipRect", "zt_SetClipRect", "zt_GetStringImage",
      "zt_DeleteStringImage", "zt_GetCharImage", "zt_DeleteCharImage",
      // variables
      "zt_RotateAngle", "zt_transform", "zt_trans_matrix", "zt_vector", "QImage2Flag",
  };
  for (const char* name : names)
    EXPECT_NE(dlsym(so, name), nullptr) << name;
  const int* angle = static_cast<const int*>(dlsym(so, "zt_RotateAngle"));
  ASSERT_NE(angle, nullptr);
  EXPECT_EQ(*angle, 0);
  dlclose(so);
}

}  // namespace
