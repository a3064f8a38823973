/*
 * QVImageProvider: a picture file (BMP, JPEG, GIF or PNG) drawn stretched into
 * a rectangle of a window. Each drawing decodes the file into chip memory,
 * draws it with the 2-D engine and frees the pixels again; the decoded pixels
 * can be kept as a raw file under the image cache directory, which the next
 * drawing of the same name reads instead of decoding.
 *
 * Image cache file: cache directory + "/" + the picture's name (an absolute
 * name is mirrored below the directory). Bytes 0-19: "%d, %d," with width
 * and height, padded with zero bytes; then width x height pixels of
 * BYTES_PER_PIXEL bytes, row after row (32-bit words B, G, R, A in memory, or
 * RGB565). A file whose header or length does not match exactly is not used.
 * Names with a ".." segment never use the cache.
 *
 * Status values: 6 done, 9 failed.
 */
#ifndef QVIMAGEPROVIDER_H
#define QVIMAGEPROVIDER_H

#include <stddef.h>
#include <stdint.h>

#include "QVGfx.h"
#include "dcc.h"

class QVGfxObject;
class QVWindow;
struct bitmap_state;

struct QVImageInfo {
    unsigned int width;
    unsigned int height;
};

class QVImageProvider {
public:
    explicit QVImageProvider(char const* name);
    ~QVImageProvider();

    QVImageProvider(QVImageProvider const&) = delete;
    QVImageProvider& operator=(QVImageProvider const&) = delete;

    int setFilename(char const* name);
    char* getFilename();
    void setAlpha(unsigned char alpha);
    void setIsBlend(unsigned char blend);

    /* Draws the whole picture stretched into rect of window (clipped to the
     * window); absolute 1 takes rect in screen coordinates. */
    int renderTo(QVWindow* window, QVRectangle const* rect, unsigned char absolute);
    /* Decodes the file into chip memory (pinned), writing the cache file when
     * the cache is on. */
    int createImage();
    /* The engine steps of a drawing into dest (already clipped). */
    int renderToBlend(QVWindow* window, QVRectangle const* dest);
    int renderToNoBlend(QVWindow* window, QVRectangle const* dest);
    /* Width and height from the file's header; 0, 0 when it cannot be read. */
    QVImageInfo getImageInfo();

    /* The image cache: the display owner's only, not in the client
     * library. */
    /* The image cache directory (copied); NULL or "" turns the cache off for
     * every provider. */
    static void setCacheDir(char const* dir);
    /* The cache file of a picture name: false when there is no cache
     * directory, the name is empty or has a ".." segment, or the path does not
     * fit. */
    static bool cachePathOf(char const* name, char* out, size_t size);
    void setIsUseImgCache(long on);
    /* Reads the cache file into chip memory (pinned); 9 when there is none
     * or it does not match its header. */
    int loadCacheImage();
    /* Writes the cache file of the current name from width x height pixels;
     * always 6 (a cache that cannot be written is skipped). */
    int saveCacheImage(unsigned char* pixels, long width, long height);
    /* Creates the missing folders of path's directory part with mode 0755;
     * 6 when the directory exists afterwards, else 9. */
    int myMkDir(char const* path);
    /* Sets the name and writes its cache file from a fresh decoding. */
    int reload(char const* name);

private:
    /* Where the cache joins a drawing, in each library's own way: whether a
     * missing picture file may still be drawn, the decoded pixels of the
     * picture (pinned, in mRuaAddr), and keeping a fresh decoding. */
    bool drawableWithoutFile();
    int loadPixels();
    void keepDecoded(unsigned char* pixels, unsigned int width, unsigned int height);

    int openDecoder(bitmap_state* state);
    int decodeInto(bitmap_state* state, unsigned char* out);
    unsigned int allocPixels(unsigned int size, void** map);
    void releasePixels();
    /* Whether mMemKey and mRuaAddr belong to the start that runs; if not,
     * they are forgotten (nothing of them is freed). */
    bool pixelsOfThisStart();
    int stretchInto(QVWindow* window, QVRectangle const* dest, int property);
    /* stretchInto for a caller that holds the graphics semaphore. */
    int stretchHeld(QVWindow* window, QVRectangle const* dest, int property);

    QVGfxObject* mGfxObject;
    char mFilename[1024];
    uint32_t mRuaAddr;
    uint32_t mMemKey;
    /* The start of the graphics mMemKey was allocated in: a key of an ended
     * start may name another block of a later one. */
    unsigned mStart = 0;
    uint8_t mAlpha;
    uint8_t mIsBlend;
    osd_profile mProfile;
    int32_t mIsUseImgCache = 1;
};

#endif /* QVIMAGEPROVIDER_H */
