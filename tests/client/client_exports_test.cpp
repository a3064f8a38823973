// libqvgfxcli exports what it provides under the names libqvgfxsvr gives the
// same things, its own additions, and nothing of what only the display owner
// has (window manager, socket server, resolution change).
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

// Defined dynamic symbols of a library, as nm prints them (demangled or not),
// without weak ones: an inline function is emitted wherever it is used.
std::set<std::string> exported(const char* library, bool demangle)
{
    std::string command = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + "'" + library + "'";
    std::set<std::string> names;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(s.find_last_not_of("\n") + 1);
        // "ADDRESS TYPE NAME"
        size_t type = s.find(' ');
        if (type == std::string::npos || type + 3 > s.size() || s[type + 1] == 'W' || s[type + 1] == 'V')
            continue;
        names.insert(s.substr(type + 3));
    }
    pclose(p);
    return names;
}

// The graphics layer's own names: the QV classes and functions, the qvgfx
// internals, the zt_ engine and the exported data.
bool ours(const std::string& mangled)
{
    return mangled.find("QV") != std::string::npos || mangled.find("qvgfx") != std::string::npos ||
           mangled.compare(0, 3, "zt_") == 0 || mangled == "BYTES_PER_PIXEL" || mangled == "gfxOpBufIn" ||
           mangled == "gfxOpBufOut" || mangled == "semArg";
}

// A C++ function of the name (any signature), or a C one.
bool hasFunction(const std::set<std::string>& demangled, const std::string& name)
{
    for (const std::string& s : demangled)
        if (s == name || s.compare(0, name.size() + 1, name + "(") == 0)
            return true;
    return false;
}

TEST(ClientExports, SharedNamesAreTheDisplayOwnersOnes)
{
    std::set<std::string> client = exported(QVGFXCLI_PATH, false), owner = exported(QVGFXSVR_PATH, false);
    ASSERT_FALSE(client.empty());
    ASSERT_FALSE(owner.empty());
    for (const std::string& name : client) {
        if (!ours(name))
            continue;
        // The client's own: its connection and what the start-up needs of it.
        if (name.find("11QVGfxClient") != std::string::npos || name == "_Z14QVgetGfxClientv" ||
            name.find("11QVGfxObject10setOsdAddr") != std::string::npos)
            continue;
        EXPECT_TRUE(owner.count(name)) << name << " is exported by the client library only";
    }
}

TEST(ClientExports, ClientHasItsFunctionsAndNoneOfTheOwnersOnly)
{
    std::set<std::string> client = exported(QVGFXCLI_PATH, true);
    for (const char* name :
         {"QVGfxInit", "QVGfxInit0", "QVGfxInit1", "QVGfxInit2", "QVGfxInit3", "QVGfxExit", "QVgetGfxClient",
          "QVgetGfxObject", "QVgetMemManager", "QVgetScreenSize", "QVgetFontMutex", "QVgetRenderMutex",
          "QVmalloc", "QVfree", "QVgetRua", "QVputRua", "QVlockRua", "QVunlockRua", "QVloadFont", "QVunloadFont",
          "QVgfxSendsSemP", "QVgfxSendsSemV", "QVgetValidFilename", "QVshowMem", "QVGfxObject::setOsdAddr",
          "QVGfxObject::initGfx", "QVGfxClient::RUAMalloc", "QVGfxClient::RUAFree", "zt_InitFontEngine"})
        EXPECT_TRUE(hasFunction(client, name)) << name;
    for (const char* name : {"BYTES_PER_PIXEL", "gfxOpBufIn", "gfxOpBufOut", "semArg"})
        EXPECT_TRUE(client.count(name)) << name;
    for (const char* name :
         {"QVchangeResolution", "QVlockResolution", "QVunlockResolution", "QVgetWindowManager", "QVgetGfxServer",
          "QVgetImageCacheDir", "QVtakeInWindow", "QVtakeOutWindow", "QVupdateOsd", "QVupdateOsdEx",
          "QVrefreshOsd", "QVsetInvisibleRect", "QVsetBgColor", "QVGfxObject::getImageProfile"})
        EXPECT_FALSE(hasFunction(client, name)) << name;
    for (const std::string& s : client)
        EXPECT_TRUE(s.compare(0, 13, "QVGfxServer::") != 0 && s.compare(0, 17, "QVWindowManager::") != 0) << s;
}

} // namespace
