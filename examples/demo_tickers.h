// Tickers for the demo programs: Korean news headlines, picture slides, and
// an image ticker that can be held in the middle of its roll.
#ifndef DEMO_TICKERS_H
#define DEMO_TICKERS_H

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "QVImageTicker.h"

class QVFont;
class QVTextTicker;

namespace demo {

// Headlines in EUC-KR, the default font's encoding.
extern const char* const kNews[4];

// Writes a w x h RGBA picture (rows of 4-byte pixels, R G B A) as a PNG.
bool writePng(const char* path, int w, int h, const unsigned char* rgba);
// A slide: a diagonal gradient from one colour to another crossed by a pale
// band, so that a roll or fade shows which part is where.
bool writeSlide(const char* path, int w, int h, uint32_t from, uint32_t to);

// An image ticker that runs a hook after each flip of its steps; the hook
// gets the number of the flip, from 1.
class WatchedImageTicker : public QVImageTicker {
public:
    WatchedImageTicker(QVWindow* container, QVRectangle const* rect, QVDirection direction)
        : QVImageTicker(container, rect, direction, 60000) {}
    ~WatchedImageTicker() { retire(); }
    int flip(QVRectangle const* r, unsigned char abs) override;
    // The ticker's own pixels, R G B A per pixel, for writing as a PNG.
    bool pixels(unsigned char* rgba);

    std::function<void(int)> afterFlip;
    int flips = 0;
};

// Shows a news bar on the given window: a text ticker of the headlines (at
// rest on the first) and an image ticker of three slides whose roll runs on
// a thread of its own and is held at its fourth frame until release(). The
// caller runs the timer thread.
class NewsBar {
public:
    NewsBar(QVWindow* window, QVFont* font);
    ~NewsBar();
    // Waits until the roll is held mid-way, so the screen can be taken.
    void waitMidRoll();
    void release();

private:
    QVTextTicker* mText;
    WatchedImageTicker* mImages;
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mHeld = false, mReleased = false;
    std::thread* mThread = nullptr;
};

}  // namespace demo

#endif
