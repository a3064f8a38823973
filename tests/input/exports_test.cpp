// Programs resolve the input method by name: every function and table of the
// library must be in its dynamic symbol table under its plain C name.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

const char* const kExportedNames[] = {
    // Interface, English and number methods.
    "imStartIM", "imEndIM", "imOperateIM", "imFixEditBuffer", "imIsFixEditBuffer", "imGetCurrentBuffer",
    "imGetPrintString", "imGetStrUntilPoint", "imGetMaxBufferSize", "imChangeLanguage", "imGetLanguage",
    "imClearBuffer", "imSetBuffer", "imMoveNext", "imMovePrev", "imSetPoint", "imAddSpace", "imDrawString",
    "preEnProcessing", "fixEnglish", "editEnglish", "inputMethodForEnglish", "inputMethodForNumber",
    "sa_IrEngKeyTable",
    // Hangul automaton.
    "inputMethodForKorean", "preProcessing", "korConvchar", "backspace_key", "fix_hangul", "clear_hangul",
    "resetPrevData", "kobject_initialize", "kobject_destroy", "korConvertedString", "korPreeditString",
    "korNumSegments", "start_preedit", "end_preedit", "compose_preedit", "add_space", "codeconv", "kssm2ksc",
    "searchTable", "isKscCode", "resetPreedit", "sa_IrKorKeyTable", "ssa_KeyTable", "sa_CombineDotTable",
    "sa_CombinePreSecondTable", "sa_CombineSecondTable", "sa_CombineThirdTable", "sa_First2ThirdTable",
    "sa_Third2FirstTable", "jamo", "hcode",
    // Edit gap buffer.
    "imGBInitBuffer", "imGBSizeOfGap", "imGBBufferSize", "imGBPointOffset", "imGBSetPoint", "imGBCopyBytes",
    "imGBMoveGapToPoint", "imGBPutChar", "imGBDeleteChar", "imGBPreviousChar", "imGBNextChar", "imGBGetString",
    "imGBGetStrUntilPoint", "imGBGetPrintString",
};

TEST(Exports, EveryNameResolvesInTheLibrary) {
    // Loaded by its path: a program that references none of its symbols does
    // not keep it as a dependency (the linker drops such libraries). The
    // handle limits the look-up to the library's own symbol table.
    void* library = dlopen(KORINPUT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : kExportedNames) EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

}  // namespace
