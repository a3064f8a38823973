#include "QVImageProvider.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "QVEngineRecords.h"
#include "QVGfxLock.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVSemHold.h"
#include "QVWindow.h"
#include "bitmap.h"

namespace {

const size_t NAME_CHARS = 1024;

// A name that does not fit is kept as none: cut short it would name another
// file (or another cache folder).
void copyName(char* dst, char const* src)
{
    size_t n = src ? strnlen(src, NAME_CHARS) : 0;
    if (n == NAME_CHARS) {
        QVLOG("LIBQVGFX : name longer than %u bytes ignored", (unsigned)(NAME_CHARS - 1));
        n = 0;
    }
    if (n) memmove(dst, src, n);
    dst[n] = '\0';
}

bool isNonEmptyFile(char const* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool canOpen(char const* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

// The RGB565 pixel of a decoded B, G, R, A word.
inline uint16_t to565(uint32_t p)
{
    return (uint16_t)(((p & 0xF80000) >> 8) | ((p & 0xFC00) >> 5) | ((p & 0xF8) >> 3));
}

// Takes the render mutex inside the graphics semaphore, the order every
// picture operation uses.
class RenderHold {
public:
    RenderHold() : mutex_(QVgetRenderMutex())
    {
        if (mutex_) g_thread_mutex_lock(mutex_);
    }
    ~RenderHold()
    {
        if (mutex_) g_thread_mutex_unlock(mutex_);
    }
    RenderHold(RenderHold const&) = delete;
    RenderHold& operator=(RenderHold const&) = delete;

private:
    g_mutex_t* mutex_;
};

}  // namespace

/* ------------------------------------------------------------------------ */
/* Object                                                                   */
/* ------------------------------------------------------------------------ */

QVImageProvider::QVImageProvider(char const* name)
    : mGfxObject(QVgetGfxObject()),
      mRuaAddr(0),
      mMemKey(0),
      mAlpha(255),
      mIsBlend(1)
{
    copyName(mFilename, name);
    memset(&mProfile, 0, sizeof mProfile);
}

QVImageProvider::~QVImageProvider()
{
    QVGfxLock gfxLock;
    if (pixelsOfThisStart()) {
        QVSemHold sem;
        releasePixels();
    }
}

bool QVImageProvider::pixelsOfThisStart()
{
    QVGfxLock gfxLock;
    if (mMemKey == 0 || qvgfx::startRuns(mStart)) return mMemKey != 0;
    mMemKey = 0;
    mRuaAddr = 0;
    return false;
}

int QVImageProvider::setFilename(char const* name)
{
    copyName(mFilename, name);
    return 6;
}

char* QVImageProvider::getFilename()
{
    return mFilename;
}

void QVImageProvider::setAlpha(unsigned char alpha)
{
    mAlpha = alpha;
}

void QVImageProvider::setIsBlend(unsigned char blend)
{
    mIsBlend = blend;
}

/* ------------------------------------------------------------------------ */
/* Drawing                                                                  */
/* ------------------------------------------------------------------------ */

int QVImageProvider::renderTo(QVWindow* window, QVRectangle const* rect, unsigned char absolute)
{
    if (!window || !rect) return 9;
    if (!isNonEmptyFile(mFilename) && !drawableWithoutFile()) {
        QVLOG("image file %s not exist", mFilename);
        return 9;
    }

    // One hold of the graphics semaphore for the window's place and size,
    // the pixels' load, the drawing and their release: another thread may
    // resize the window meanwhile (a ticker's off-screen window), and the
    // picture is clipped to the size it is drawn into.
    QVSemHold sem;
    QVRectangle dest = *rect;
    QVRectangle cur = window->getCurRect(0);
    if (absolute == 1) {
        QVRectangle abs = window->getCurRect(1);
        dest.x -= abs.x;
        dest.y -= abs.y;
    }
    // The clip zeroes what it refuses: the line shows the rectangle given.
    if (QVWindow::calcRelRectForDraw(&dest, &cur) != 6) {
        QVLOG("LIBQVGFX : invalid Rect x = %d, y = %d, w = %d, h = %d", rect->x, rect->y, (int)rect->w,
              (int)rect->h);
        return 9;
    }
    int status;
    {
        RenderHold render;
        status = loadPixels();
    }
    if (status != 6 || mRuaAddr == 0) return 9;

    window->setChangedForWm(1);
    int drawn = stretchHeld(window, &dest, BYTES_PER_PIXEL == 4 ? qvengine::kBlendStretch : qvengine::kStretch);
    releasePixels();
    return drawn == 6 ? 6 : 9;
}

int QVImageProvider::renderToBlend(QVWindow* window, QVRectangle const* dest)
{
    return stretchInto(window, dest, qvengine::kBlendStretch);
}

int QVImageProvider::renderToNoBlend(QVWindow* window, QVRectangle const* dest)
{
    return stretchInto(window, dest, qvengine::kStretch);
}

int QVImageProvider::stretchInto(QVWindow* window, QVRectangle const* dest, int property)
{
    QVSemHold sem;
    return stretchHeld(window, dest, property);
}

int QVImageProvider::stretchHeld(QVWindow* window, QVRectangle const* dest, int property)
{
    if (!window || !dest) return 9;
    if (mRuaAddr != 0 && !pixelsOfThisStart()) {
        QVLOG("LIBQVGFX : picture %s not drawn, decoded in a start of the graphics that has ended", mFilename);
        return 9;
    }
    if (mProfile.Width == 0 || mProfile.Height == 0 || window->getWidth() == 0 || dest->w == 0 ||
        dest->h == 0) {
        QVLOG("LIBQVGFX : invalid rect");
        return 9;
    }
    if (window->loadMemData() != 6) return 9;
    // A blit at reduced alpha leaves the engine's global alpha on; a picture
    // is always drawn at its own alpha.
    int st = qvengine::alphaSwitch(0);
    uint32_t winAddr = (uint32_t)window->getAreaAddr();
    uint32_t winWidth = (uint32_t)window->getWidth();
    if (st == 6) st = qvengine::bind(2, mProfile.Width, mRuaAddr);
    if (st == 6) st = qvengine::bind(0, winWidth, winAddr);
    if (st == 6) st = qvengine::bind(3, winWidth, winAddr);
    if (st == 6)
        st = qvengine::stretch(property, 0, 0, (uint32_t)dest->x, (uint32_t)dest->y, mProfile.Width,
                               mProfile.Height, dest->w, dest->h);
    window->unloadMemData();
    return st;
}

/* ------------------------------------------------------------------------ */
/* Decoding                                                                 */
/* ------------------------------------------------------------------------ */

int QVImageProvider::openDecoder(bitmap_state* state)
{
    bitmap_options options;
    memset(&options, 0, sizeof options);
    options.alpha = 0xFF;
    options.header_only = 1;
    memset(state, 0, sizeof *state);
    if (RMOpenBitmapFile(mFilename, state, &options, &mProfile) != RM_DONE) {
        QVLOG("failed RMOpenBitmapFile");
        return 9;
    }
    unsigned int maxWidth = 0, maxHeight = 0;
    QVgetScreenSize(&maxWidth, &maxHeight);
    if (mProfile.Width > maxWidth || mProfile.Height > maxHeight) {
        QVLOG("Image size is big, (filename = %s, width = %d, height = %d, max width = %d, max height = %d)",
              mFilename, (int)mProfile.Width, (int)mProfile.Height, (int)maxWidth, (int)maxHeight);
        RMCloseBitmapFile(state);
        return 9;
    }
    if (mProfile.ColorFormat != BITMAP_FORMAT_TRUE_COLOUR) {
        QVLOG("Image should be true color(filename = %s)", mFilename);
        RMCloseBitmapFile(state);
        return 9;
    }
    return 6;
}

// The decoder always writes 32-bit words; at 2 bytes per pixel they go through
// a heap buffer and become RGB565.
int QVImageProvider::decodeInto(bitmap_state* state, unsigned char* out)
{
    if (BYTES_PER_PIXEL == 4) return RMBitmapToRaw(out, 0, state) == RM_DONE ? 6 : 9;
    size_t count = (size_t)mProfile.Width * mProfile.Height;
    uint32_t* words = static_cast<uint32_t*>(malloc(count * 4));
    if (!words) return 9;
    int status = RMBitmapToRaw(reinterpret_cast<uint8_t*>(words), 0, state) == RM_DONE ? 6 : 9;
    if (status == 6) {
        for (size_t i = 0; i < count; i++) {
            uint16_t p = to565(words[i]);
            memcpy(out + 2 * i, &p, 2);
        }
    }
    free(words);
    return status;
}

// A pinned, mapped block of chip memory for the pixels; 0 when none.
unsigned int QVImageProvider::allocPixels(unsigned int size, void** map)
{
    releasePixels();
    *map = nullptr;
    mStart = qvgfx::currentStart();
    mMemKey = QVmalloc(size, QV_MEM_SWAPPABLE, nullptr);
    mRuaAddr = mMemKey ? QVgetRua(mMemKey) : 0;
    if (mRuaAddr) *map = QVlockRua(mMemKey);
    if (!*map) {
        releasePixels();
        return 0;
    }
    return mRuaAddr;
}

// Frees the decoded pixels; the caller holds the graphics semaphore. The key
// is forgotten too: keys start again at 2 in the memory manager of a later
// start, where it could name another block.
void QVImageProvider::releasePixels()
{
    // The pixels hold a use of their key for their life: it goes back first,
    // since the memory manager does not free a key that is in use.
    if (pixelsOfThisStart()) {
        if (mRuaAddr) QVputRua(mMemKey);
        QVfree(mMemKey);
    }
    mMemKey = 0;
    mRuaAddr = 0;
}

int QVImageProvider::createImage()
{
    // The pixels' key is made, pinned, mapped and filled in one start.
    QVGfxLock gfxLock;
    if (!canOpen(mFilename)) return 9;
    bitmap_state state;
    if (openDecoder(&state) != 6) return 9;
    const unsigned int width = mProfile.Width, height = mProfile.Height;
    void* map = nullptr;
    unsigned int address = allocPixels((unsigned int)BYTES_PER_PIXEL * width * height, &map);
    if (!address) {
        RMCloseBitmapFile(&state);
        return 9;
    }
    unsigned char* pixels = static_cast<unsigned char*>(map);
    int status = decodeInto(&state, pixels);
    // A failed decoding leaves part of a picture: it must not become a cache
    // file that later reads as valid.
    if (status == 6) keepDecoded(pixels, width, height);
    QVunlockRua(mMemKey);
    RMCloseBitmapFile(&state);
    if (status != 6) {
        QVLOG("RMBitmapToRaw(filename = %s)", mFilename);
        releasePixels();
        return 9;
    }
    mRuaAddr = address;
    return 6;
}

QVImageInfo QVImageProvider::getImageInfo()
{
    QVImageInfo info = {0, 0};
    if (!canOpen(mFilename)) return info;
    bitmap_state state;
    bitmap_options options;
    memset(&options, 0, sizeof options);
    options.alpha = 0xFF;
    options.header_only = 1;
    memset(&state, 0, sizeof state);
    if (RMOpenBitmapFile(mFilename, &state, &options, &mProfile) != RM_DONE) {
        QVLOG("failed RMOpenBitmapFile");
        return info;
    }
    info.width = mProfile.Width;
    info.height = mProfile.Height;
    RMCloseBitmapFile(&state);
    return info;
}

#ifndef QVGFX_CLIENT
/* ------------------------------------------------------------------------ */
/* The image cache of the display owner                                     */
/* ------------------------------------------------------------------------ */

namespace {

const size_t HEADER_BYTES = 20;

// Empty: no cache.
char gCacheDir[NAME_CHARS];

// A "..": the cache path would leave the cache directory.
bool hasParentSegment(char const* name)
{
    for (char const* p = name; *p;) {
        char const* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

void makeHeader(char header[HEADER_BYTES], long width, long height)
{
    char text[HEADER_BYTES + 1];
    memset(header, 0, HEADER_BYTES);
    int n = snprintf(text, sizeof text, "%ld, %ld,", width, height);
    memcpy(header, text, n > 0 ? ((size_t)n < HEADER_BYTES ? (size_t)n : HEADER_BYTES) : 0);
}

// "%d, %d," and zero padding, nothing else; width and height at least 1.
bool parseHeader(const char header[HEADER_BYTES], long* width, long* height)
{
    char text[HEADER_BYTES + 1];
    memcpy(text, header, HEADER_BYTES);
    text[HEADER_BYTES] = '\0';
    if (text[0] < '1' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    long w = strtol(text, &end, 10);
    if (errno || strncmp(end, ", ", 2) != 0 || end[2] < '1' || end[2] > '9') return false;
    long h = strtol(end + 2, &end, 10);
    if (errno || *end != ',') return false;
    char expected[HEADER_BYTES];
    makeHeader(expected, w, h);
    if (memcmp(expected, header, HEADER_BYTES) != 0) return false;
    *width = w;
    *height = h;
    return true;
}

// n1 bytes into p1, then n2 into p2: one system call when the file hands
// them over at once, as a whole file mostly is.
bool readAll(int fd, unsigned char* p1, size_t n1, unsigned char* p2, size_t n2)
{
    struct iovec part[2] = {{p1, n1}, {p2, n2}};
    int at = 0;
    while (at < 2) {
        if (part[at].iov_len == 0) {
            at++;
            continue;
        }
        ssize_t got = readv(fd, part + at, 2 - at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (size_t left = (size_t)got; left > 0 && at < 2;) {
            size_t take = left < part[at].iov_len ? left : part[at].iov_len;
            part[at].iov_base = static_cast<unsigned char*>(part[at].iov_base) + take;
            part[at].iov_len -= take;
            left -= take;
            if (part[at].iov_len == 0) at++;
        }
    }
    return true;
}

bool writeAll(int fd, unsigned char const* p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= (size_t)put;
    }
    return true;
}

}  // namespace

void QVImageProvider::setCacheDir(char const* dir)
{
    copyName(gCacheDir, dir);
}

bool QVImageProvider::cachePathOf(char const* name, char* out, size_t size)
{
    if (!gCacheDir[0] || !name || !name[0] || hasParentSegment(name)) return false;
    int n = snprintf(out, size, "%s/%s", gCacheDir, name);
    return n > 0 && (size_t)n < size;
}

void QVImageProvider::setIsUseImgCache(long on)
{
    mIsUseImgCache = (int32_t)on;
}

// With the cache off the drawing goes on and the decoding fails.
bool QVImageProvider::drawableWithoutFile()
{
    if (mIsUseImgCache != 1) return true;
    char cache[2 * NAME_CHARS + 2];
    return cachePathOf(mFilename, cache, sizeof cache) && isNonEmptyFile(cache);
}

int QVImageProvider::loadPixels()
{
    int status = mIsUseImgCache == 1 ? loadCacheImage() : 9;
    return status == 6 ? 6 : createImage();
}

void QVImageProvider::keepDecoded(unsigned char* pixels, unsigned int width, unsigned int height)
{
    if (mIsUseImgCache == 1) saveCacheImage(pixels, width, height);
}

int QVImageProvider::reload(char const* name)
{
    QVSemHold sem;
    RenderHold render;
    copyName(mFilename, name);
    if (!canOpen(mFilename)) return 9;
    bitmap_state state;
    if (openDecoder(&state) != 6) return 9;
    size_t size = (size_t)BYTES_PER_PIXEL * mProfile.Width * mProfile.Height;
    unsigned char* pixels = static_cast<unsigned char*>(calloc(size, 1));
    int status = pixels ? decodeInto(&state, pixels) : 9;
    if (status == 6) saveCacheImage(pixels, mProfile.Width, mProfile.Height);
    free(pixels);
    RMCloseBitmapFile(&state);
    if (status != 6) QVLOG("RMBitmapToRaw(filename = %s)", mFilename);
    return status;
}


int QVImageProvider::loadCacheImage()
{
    QVGfxLock gfxLock; // as createImage
    char path[2 * NAME_CHARS + 2];
    if (!cachePathOf(mFilename, path, sizeof path)) return 9;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 9;

    // The header must describe exactly the bytes that follow it, for a picture
    // the screen can hold; anything else is a miss that decoding rewrites.
    // The file's length sizes the pixels, so that header and pixels come in
    // one read; the header is checked against that length afterwards.
    struct stat st;
    unsigned int maxWidth = 0, maxHeight = 0;
    QVgetScreenSize(&maxWidth, &maxHeight);
    const uint64_t most = (uint64_t)maxWidth * maxHeight * BYTES_PER_PIXEL;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size <= HEADER_BYTES ||
        (uint64_t)st.st_size - HEADER_BYTES > most) {
        close(fd);
        return 9;
    }
    const size_t size = (size_t)st.st_size - HEADER_BYTES;
    void* map = nullptr;
    unsigned int address = allocPixels((unsigned int)size, &map);
    if (!address) {
        close(fd);
        return 9;
    }
    char header[HEADER_BYTES];
    long width = 0, height = 0;
    bool read = readAll(fd, reinterpret_cast<unsigned char*>(header), HEADER_BYTES,
                        static_cast<unsigned char*>(map), size);
    close(fd);
    QVunlockRua(mMemKey);
    if (!read || !parseHeader(header, &width, &height) || width > (long)maxWidth || height > (long)maxHeight ||
        (uint64_t)width * height * BYTES_PER_PIXEL != size) {
        releasePixels();
        return 9;
    }
    mProfile.Width = (uint32_t)width;
    mProfile.Height = (uint32_t)height;
    mRuaAddr = address;
    return 6;
}

int QVImageProvider::saveCacheImage(unsigned char* pixels, long width, long height)
{
    char path[2 * NAME_CHARS + 2];
    if (!pixels || width < 1 || height < 1 || !cachePathOf(mFilename, path, sizeof path)) return 6;
    myMkDir(path);

    // Written under a temporary name and renamed into place, so a full disk
    // or a crash never leaves a partial file under the cache name.
    std::string temp(path);
    size_t slash = temp.rfind('/');
    temp.insert(slash + 1, ".");
    temp += ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return 6;
    char header[HEADER_BYTES];
    makeHeader(header, width, height);
    bool ok = fchmod(fd, 0700) == 0 &&
              writeAll(fd, reinterpret_cast<unsigned char*>(header), HEADER_BYTES) &&
              writeAll(fd, pixels, (size_t)width * height * BYTES_PER_PIXEL);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path) != 0) unlink(temp.c_str());
    return 6;
}

int QVImageProvider::myMkDir(char const* path)
{
    if (!path || !path[0]) return 9;
    std::string copy(path);
    std::string dir = dirname(&copy[0]);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 6 : 9;
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string prefix = dir.substr(0, i);
        if (stat(prefix.c_str(), &st) != 0) mkdir(prefix.c_str(), 0755);
    }
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 6 : 9;
}
#endif
