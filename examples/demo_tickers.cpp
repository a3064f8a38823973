/*
 * Builds the demo's news bar and the pictures it shows. Slides are drawn as R G B A bytes and
 * converted to the ARGB words picfiles writes, and the image ticker is wrapped so that each flip
 * is counted and handed to a hook. NewsBar fills a text ticker with the headlines and an image
 * ticker with whichever slides were written, then runs one step of the image roll on its own
 * thread. At the fifth flip the hook sets mHeld under mMutex, wakes waitMidRoll and blocks until
 * release() sets mReleased and joins the thread.
 */
#include "demo_tickers.h"

#include <stdio.h>
#include <string.h>

#include <thread>
#include <vector>

#include "QVTextTicker.h"
#include "picture_files.h"

namespace demo {

const char* const kNews[4] = {
    // "Tonight mostly clear and chilly across the country"
    "\xBF\xC0\xB4\xC3 \xB9\xE3 \xC0\xFC\xB1\xB9 \xB4\xEB\xC3\xBC\xB7\xCE \xB8\xBC\xB0\xED "
    "\xBD\xD2\xBD\xD2",
    // "Seoul subway line 9 extension opens"
    "\xBC\xAD\xBF\xEF \xC1\xF6\xC7\xCF\xC3\xB6 9\xC8\xA3\xBC\xB1 \xBF\xAC\xC0\xE5 \xB1\xB8\xB0\xA3 "
    "\xB0\xB3\xC5\xEB",
    // "Baseball season opener sold out at every ground"
    "\xC7\xC1\xB7\xCE\xBE\xDF\xB1\xB8 \xB0\xB3\xB8\xB7\xC0\xFC \xC0\xFC \xB0\xE6\xB1\xE2 \xB8\xC5\xC1\xF8",
    // "Fog on tomorrow morning's commute"
    "\xB3\xBB\xC0\xCF \xBE\xC6\xC4\xA7 \xC3\xE2\xB1\xD9\xB1\xE6 \xBE\xC8\xB0\xB3 \xC1\xD6\xC0\xC7",
};

bool writePng(const char* path, int w, int h, const unsigned char* rgba) {
    picfiles::Picture pic = picfiles::solid(w, h, 0);
    for (size_t i = 0; i < pic.argb.size(); i++) {
        const unsigned char* p = rgba + 4 * i;
        // Alpha goes in the top byte, then R, G and B, so bytes 10 20 30 255 become 0xFF0A141E.
        pic.argb[i] = (uint32_t)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
    return picfiles::writePng(path, pic, picfiles::PngKind::Rgba8);
}

bool writeSlide(const char* path, int w, int h, uint32_t from, uint32_t to) {
    std::vector<unsigned char> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Weights y twice, so t runs from 0 at the top left to nearly 1 at the bottom right:
            // 277/280 at x 199, y 39 of a 200x40 slide.
            double t = (double)(x + 2 * y) / (w + 2 * h);
            unsigned char* p = &px[((size_t)y * w + x) * 4];
            for (int c = 0; c < 3; c++) {
                // Shifts of 16, 8 and 0 take red, green and blue from a 0xRRGGBB colour.
                int shift = 16 - 8 * c;
                double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
                p[c] = (unsigned char)(a + (b - a) * t);
            }
            // C++ % keeps the sign of x - 2y, so a negative remainder is folded back into 0..59;
            // the first 10 of every 60 steps are blended halfway to white.
            int band = (x - 2 * y) % 60;
            if (band < 0) band += 60;
            if (band < 10)
                for (int c = 0; c < 3; c++) p[c] = (unsigned char)((p[c] + 255) / 2);
            p[3] = 255;
        }
    return writePng(path, w, h, px.data());
}

int WatchedImageTicker::flip(QVRectangle const* r, unsigned char abs) {
    // The base flip runs first, so the hook sees a count that includes this flip.
    int rc = QVImageTicker::flip(r, abs);
    flips++;
    if (afterFlip) afterFlip(flips);
    return rc;
}

bool WatchedImageTicker::pixels(unsigned char* rgba) {
    unsigned long w = getWidth(), h = getHeight();
    // On a null lock, rgba is left untouched; otherwise it must hold width * height * 4 bytes.
    uint8_t* p = (uint8_t*)lockRUAMemory();
    if (!p) return false;
    for (unsigned long i = 0; i < w * h; i++) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        rgba[4 * i] = (v >> 16) & 0xFF;
        rgba[4 * i + 1] = (v >> 8) & 0xFF;
        rgba[4 * i + 2] = v & 0xFF;
        rgba[4 * i + 3] = v >> 24;
    }
    unlockRUAMemory();
    return true;
}

NewsBar::NewsBar(QVWindow* window, QVFont* font) {
    QVRectangle textRect = {12, 2, 400, 40};
    mText = new QVTextTicker(window, &textRect, QV_DIRECTION_UP, 3000);
    mText->setFont(font);
    mText->setFontColor(0xFFFFFFFF);
    for (int i = 0; i < 4; i++) mText->setItem(i, kNews[i]);
    mText->setVisible(1);
    mText->fillTickerWindow();
    mText->flip(nullptr, 0);

    const uint32_t colours[3][2] = {{0x1060C0, 0x40D0F0}, {0xE05020, 0xF0C040}, {0x208040, 0xA0E060}};
    QVRectangle imageRect = {428, 2, 200, 40};
    mImages = new WatchedImageTicker(window, &imageRect, QV_DIRECTION_UP);
    for (int i = 0; i < 3; i++) {
        char path[64];
        snprintf(path, sizeof path, "/tmp/demo_slide%d.png", i);
        // A slide that could not be written leaves its index without an item.
        if (writeSlide(path, 200, 40, colours[i][0], colours[i][1])) mImages->setItem(i, path);
    }
    mImages->setVisible(1);
    mImages->fillTickerWindow();
    mImages->flip(nullptr, 0);
    // The fifth flip, the roll's fourth frame, shows the next slide half-way up.
    mImages->afterFlip = [this](int n) {
        // Every other flip returns at once; only the fifth holds the drawing thread.
        if (n != 5) return;
        std::unique_lock<std::mutex> lock(mMutex);
        mHeld = true;
        mCond.notify_all();
        // The wait gives up mMutex, which lets release() take it and set mReleased.
        mCond.wait(lock, [this] { return mReleased; });
    };
    // Played, but stepped here: the timer's first step would come a minute later.
    mImages->setPlay();
    // The step runs here so that the constructor returns while the hook is holding it.
    mThread = new std::thread([this] { mImages->drawTickOnce(); });
}

void NewsBar::waitMidRoll() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return mHeld; });
}

void NewsBar::release() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mCond.notify_all();
    }
    // The null check lets the destructor call release() again after an explicit call.
    if (mThread) {
        mThread->join();
        delete mThread;
        mThread = nullptr;
    }
}

NewsBar::~NewsBar() {
    release();
    delete mImages;
    delete mText;
}

}  // namespace demo
