/*
 * QVTextField: a one-line text entry box for a ten-key remote control.
 *
 * The field owns an input context of libkorinput, which turns the keys into
 * Hangul, English letters or digits (EUC-KR text with a cursor and a pending
 * composition). Raw key codes are translated through a 14-entry key table
 * (the key-map file named by [QVTextField] KEY_TABLE: digits 0-9, commit,
 * delete, cursor left, cursor right). The field draws a background (picture
 * or colour), the text scrolled so that the cursor stays in view, an optional
 * language label and a blinking one-pixel underline cursor driven by a 500 ms
 * timer on libbasis's timer thread. Password mode shows stars.
 *
 * Every operation takes the field's own lock, so the blink timer and the
 * application's thread never draw at the same time. Without an input context
 * (no configuration or no key-map file) the field draws its background only
 * and ignores keys. QVGfxExit stops every field's blink and waits for one
 * still drawing; after it the field draws nothing (no blink, no redraw, also
 * when focused or typed into again), and it is the application's to delete.
 */
#ifndef QVTEXTFIELD_H
#define QVTEXTFIELD_H

#include <stdint.h>

#include <mutex>
#include <vector>

#include "QVComponent.h"
#include "basis.h"
#include "korinput.h"

class QVFont;

class QVTextField : public QVComponent {
public:
    /* maximumLength: the text limit in bytes. The font is not owned. */
    QVTextField(QVWindow* container, QVRectangle const* rect, long maximumLength, QVFont* font);
    ~QVTextField() override;

    /* The field draws itself through drawSubject: draw does nothing. */
    int draw() override;
    int setData(void* data) override;
    void* getData() override;

    /* One raw key code: edits, redraws and flips the field; always 0. */
    int processEvent(long key);
    /* Draws the whole field into its buffer and restarts the cursor; 6. */
    int drawSubject();
    /* Lays out the text line in the private line window and scrolls. */
    int drawTemp();
    /* 1 once the cursor stands after the composition (nothing pending, or
     * pending for 3000 ms). */
    int isTempFix();
    /* Empties the text; draws nothing. */
    int clear();
    /* Shows or hides the field; the private windows exist while it is
     * shown, and a hidden field does not blink. */
    void setVisible(unsigned char v);

    /* The text with the pending composition into buffer, at most length - 1
     * bytes and a 0, never half a character; the bytes copied. */
    long getString(char* buffer, long length);
    int setString(char* text);
    int getCursorPos();
    int setLanguage(long language);
    int getLanguage();

    void setMaxTextWidth(long w);
    void setFontColor(long argb);
    void setBackColor(long argb);
    void setBackImage(char const* name);
    void setFocus(long focus);
    /* 0 no label, 1 the language as text, 2 the language's picture. */
    void setShowLang(long mode);
    void setFont(QVFont* font);
    /* 1: password display. */
    void setMode(long mode);
    /* QV_ALIGN_CENTER centres the text; anything else keeps it left. */
    void setAlign(QVAlign align);

    int startCursor();
    void resetCursorValue();
    void clearCursor();
    /* One blink step; the next interval, 0 to end the blink timer. */
    int drawCursor(long interval);
    /* The blink timer's function; its parameter identifies the field. */
    static int drawCursorWrapper(int interval, void* field);

    /* A test seam: hook(user) runs once, the n-th time from now that a
     * thread is about to wait for another, such as QVGfxExit for a blink
     * still drawing (QVsetGfxLockWaitHook, which it arms). A NULL hook or n
     * 0 disarms it. */
    static void setWaitHook(void (*hook)(void* user), void* user, unsigned int n);

protected:
    // Positions of the key table.
    enum { KEY_FIX = 10, KEY_DELETE = 11, KEY_LEFT = 12, KEY_RIGHT = 13, KEY_COUNT = 14 };

    struct Strings {
        std::vector<char> print, committed, beforeCursor;
        int p = 0, k = 0, u = 0; // their widths
    };

    int32_t mLabelMode;
    int32_t mMaxTextWidth;
    int32_t mFocus;
    int32_t mLabelWidth;
    int32_t mTextTop;
    int32_t mScroll;
    int32_t mLastKey;
    IMContext* mContext;
    char mBackImage[1024];
    QVFont* mFieldFont;
    QVWindow mTempWnd;
    QVWindow mCurSorWnd;
    uint32_t mBackColor;
    uint32_t mFontColor;
    int32_t mMode;
    int32_t mAlign;
    g_timer_t* mCursorTimer;
    int32_t mCursorStartX;
    int32_t mCursorRow;
    int32_t mCursorEndX;
    int32_t mCursorShown;
    int32_t mTempFixTime;
    int32_t mElapsed;

    static int32_t sKeyTable[KEY_COUNT];

    // Held by every operation and by the blink.
    std::recursive_mutex mLock;

private:
    friend struct QVTextFieldRegistry;

    // A setter's work: one field stored under the lock.
    template <class T> void store(T* field, T value);
    int keyPosition(long key);
    void pressRight();
    int textTopFor(QVFont* font);
    void readStrings(Strings* s);
    void masked(std::vector<char>* text);
    int labelText(char const** text);
    int textAreaWidth();
    int textOrigin(Strings const& s);
    int tempWidth();
    void widenTemp(int by);
    void stopTimer();
    // Ends the blink from inside drawCursor, from the timer or not.
    void endBlink();
    bool cursorRect(QVRectangle* r);
    void drawLabel();
    // QVGfxExit has run since the field was made: nothing of it draws.
    bool graphicsDown() const;
    // Run by QVGfxExit first: stops every field's blink, waiting for one
    // still drawing.
    static void stopForExit();

    size_t mScratchSize;
    bool mLastKeySet;
    bool mInBlink; // drawCursor runs as the blink timer's callback
    // Registry bookkeeping (guarded by the registry's mutex).
    uintptr_t mTimerSerial;
    int mCallbacksRunning;
    QVTextField* mNextLive;
    // The start of the graphics the field was made in (graphicsDown).
    unsigned mStart;
};

#endif /* QVTEXTFIELD_H */
