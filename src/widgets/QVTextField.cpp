#include "QVTextField.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include "QVFont.h"
#include "QVGfxLock.h"
#include "QVGfxState.h"
#include "QVLog.h"
#include "QVWidgetUtil.h"

namespace {

const size_t NAME_SIZE = 1024;
const int kBlinkMs = 500;
const int kCursorWidth = 10;
const int kScrollStep = 50;
// The largest window the library makes (one below the refused size).
const int kMaxWindowSide = 2047;

// The "QVTextField" section of the configuration, read once per process.
std::mutex gConfMutex;
bool gConfRead = false;
char gKeyTablePath[NAME_SIZE];
// The configuration the section was read from: a later start may name another.
char gSectionConf[NAME_SIZE];
enum { LANG_PICTURES = 8 };
// Focused and plain picture per language, in language order.
const char* const kLangImageKeys[LANG_PICTURES] = {"KO_F_IMAGE",   "KO_IMAGE",   "EN_U_F_IMAGE", "EN_U_IMAGE",
                                                   "EN_L_F_IMAGE", "EN_L_IMAGE", "NU_F_IMAGE",   "NU_IMAGE"};
char gLangImage[LANG_PICTURES][NAME_SIZE];
int gLangImageX = 0, gLangImageW = 0, gLangImageH = 0;

// Language labels and the sample that reserves their width, in the three
// forms a font may read: UTF-8, EUC-KR and 16-bit units.
struct Label {
    const char* utf8;
    const char* euckr;
    const char16_t* utf16;
};
const Label kLabels[4] = {
    {"[\xEA\xB0\x80\xEB\x82\x98]", "[\xB0\xA1\xB3\xAA]", u"[\uAC00\uB098]"},
    {"[ABC]", "[ABC]", u"[ABC]"},
    {"[abc]", "[abc]", u"[abc]"},
    {"[123]", "[123]", u"[123]"},
};
const Label kSample = {"[\xED\x95\x9C\xEA\xB8\x80]", "[\xC7\xD1\xB1\xDB]", u"[\uD55C\uAE00]"};

const char* inFontEncoding(Label const& label, QVFont* font)
{
    unsigned long encoding = font ? font->getEncoding() : (unsigned long)ZT_ENC_EUCKR;
    if (encoding == ZT_ENC_UTF8)
        return label.utf8;
    if (encoding == ZT_ENC_UTF16LE)
        return reinterpret_cast<const char*>(label.utf16);
    return label.euckr;
}

int clampInt(long long v, int lo, int hi)
{
    return (int)std::max<long long>(lo, std::min<long long>(hi, v));
}

} // namespace

int32_t QVTextField::sKeyTable[KEY_COUNT];

// Live fields, so that a blink that fires while its field is being destroyed
// never reaches freed memory. A timer's parameter is a serial number, never
// reused, rather than the field's address.
struct QVTextFieldRegistry {
    static std::mutex mutex;
    static std::condition_variable idle;
    static QVTextField* live;
    static uintptr_t lastSerial;

    static void add(QVTextField* f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        f->mTimerSerial = 0;
        f->mCallbacksRunning = 0;
        f->mNextLive = live;
        live = f;
    }
    // Unlinks the field and waits until no blink (nor QVGfxExit) works on it.
    static void remove(QVTextField* f)
    {
        std::unique_lock<std::mutex> guard(mutex);
        for (QVTextField** p = &live; *p; p = &(*p)->mNextLive)
            if (*p == f) {
                *p = f->mNextLive;
                break;
            }
        f->mTimerSerial = 0;
        idle.wait(guard, [f] { return f->mCallbacksRunning == 0; });
    }
    static uintptr_t newSerial(QVTextField* f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        f->mTimerSerial = ++lastSerial;
        return f->mTimerSerial;
    }
    static void clearSerial(QVTextField* f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        f->mTimerSerial = 0;
    }
    static bool isCurrent(QVTextField* f, uintptr_t serial)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return serial != 0 && f->mTimerSerial == serial;
    }
    static QVTextField* enter(uintptr_t serial)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (QVTextField* f = live; f && serial != 0; f = f->mNextLive)
            if (f->mTimerSerial == serial) {
                f->mCallbacksRunning++;
                return f;
            }
        return nullptr;
    }
    // Every live field, each counted as a running callback until leave, so
    // that none is freed while the caller works on it without this mutex.
    static std::vector<QVTextField*> holdLive()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<QVTextField*> fields;
        for (QVTextField* f = live; f; f = f->mNextLive) {
            f->mCallbacksRunning++;
            fields.push_back(f);
        }
        return fields;
    }
    static void leave(QVTextField* f)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            f->mCallbacksRunning--;
        }
        idle.notify_all();
    }
};

std::mutex QVTextFieldRegistry::mutex;
std::condition_variable QVTextFieldRegistry::idle;
QVTextField* QVTextFieldRegistry::live = nullptr;
uintptr_t QVTextFieldRegistry::lastSerial = 0;

QVTextField::QVTextField(QVWindow* container, QVRectangle const* rect, long maximumLength, QVFont* font)
    : QVComponent(container, rect, 0),
      mTempWnd("QVTextField::mTempWnd", rect ? rect->x : 0, rect ? rect->y : 0, 0, 0, 0, 0),
      mCurSorWnd("QVTextField::mCurSorWnd", 0, 0, 0, 0, 0, 0),
      mStart(0)
{
    QVGfxLock gfxLock;
    mStart = qvgfx::currentStart();
    static std::once_flag stopsAtExit;
    std::call_once(stopsAtExit, [] { qvgfx::addExitStop(stopForExit); });
    QVTextFieldRegistry::add(this);
    mTempFixTime = 3000;
    QVWindow::setName("QVTextField");

    QVRectangle r = rect ? *rect : QVRectangle{0, 0, 0, 0};
    mFieldFont = font;
    mRectangle = QVRectangle{0, 0, r.w, r.h};
    mTextTop = textTopFor(font);
    mMaxTextWidth = clampInt(r.w, 0, INT_MAX);
    mTempWnd.setFont(font);
    mBackColor = 0xFFFFFFFF;
    mFontColor = 0xFF000000;
    mMode = 0;
    mAlign = 1;
    mLabelMode = 0;
    mFocus = 1;
    mLabelWidth = 0;
    mScroll = 0;
    mLastKey = 0;
    mLastKeySet = false;
    mContext = nullptr;
    mBackImage[0] = '\0';
    mCursorTimer = nullptr;
    mInBlink = false;
    mTempFixTime = 3000;
    resetCursorValue();
    // The print string holds the text, the composition (up to two jamo and
    // a stroke) and its terminator.
    mScratchSize = (size_t)std::max(0L, std::min(maximumLength, (long)INT_MAX / 2)) + IM_PREEDIT_SIZE + 8;

    {
        std::lock_guard<std::mutex> guard(gConfMutex);
        if (!gConfRead) {
            // Marked before opening: a configuration that cannot be read is
            // not tried again.
            gConfRead = true;
            char path[NAME_SIZE] = {0};
            QVgetConfFile(path);
            path[NAME_SIZE - 1] = '\0';
            memcpy(gSectionConf, path, NAME_SIZE);
            g_conf_t* conf = g_conf_open(path);
            if (!conf)
                return;
            QVreadConfString(conf, "QVTextField", "KEY_TABLE", gKeyTablePath, NAME_SIZE);
            for (int i = 0; i < LANG_PICTURES; i++)
                QVreadConfString(conf, "QVTextField", kLangImageKeys[i], gLangImage[i], NAME_SIZE);
            gLangImageX = g_conf_read_int(conf, "QVTextField", "LANG_IMAGE_X", 0);
            gLangImageW = g_conf_read_int(conf, "QVTextField", "LANG_IMAGE_W", 0);
            gLangImageH = g_conf_read_int(conf, "QVTextField", "LANG_IMAGE_H", 0);
            g_conf_close(conf);
        }
    }

    mContext = imStartIM(nullptr, IM_LANG_KOREAN, (int)std::min(maximumLength, (long)INT_MAX / 2), gKeyTablePath);
    // The input method's own line names no setting, and nothing at all when
    // the configuration gives no key map.
    if (!mContext && access(gKeyTablePath, R_OK) != 0) {
        int err = errno;
        QVLOG("LIBQVGFX : text field without input method: its key-map file \"%s\" (KEY_TABLE in section "
              "[QVTextField] of %s) cannot be read: %s",
              gKeyTablePath, gSectionConf, strerror(err));
    }

    std::lock_guard<std::mutex> guard(gConfMutex);
    if (sKeyTable[0] == 0) {
        FILE* f = fopen(gKeyTablePath, "r");
        if (f) {
            // Numbers missing at the end leave their places as they were.
            for (int i = 0; i < KEY_COUNT; i++) {
                int code;
                if (fscanf(f, "%d", &code) != 1)
                    break;
                sKeyTable[i] = code;
            }
            fclose(f);
        }
    }
}

void QVTextField::setWaitHook(void (*hook)(void* user), void* user, unsigned int n)
{
    QVsetGfxLockWaitHook(hook, user, n);
}

bool QVTextField::graphicsDown() const { return !qvgfx::startRuns(mStart); }

void QVTextField::stopForExit()
{
    // The exit count is already raised: whatever takes a field's lock from
    // now on (a blink, a start of one, a drawing) draws nothing. A blink draws holding its field's lock: taking the lock waits for it,
    // and the timer stops under it. The registry's mutex, which a blink takes
    // under the field's lock, is not held meanwhile.
    for (QVTextField* f : QVTextFieldRegistry::holdLive()) {
        if (!f->mLock.try_lock()) {
            QVbeforeWait();
            f->mLock.lock();
        }
        f->stopTimer();
        f->mLock.unlock();
        QVTextFieldRegistry::leave(f);
    }
}

QVTextField::~QVTextField()
{
    QVGfxLock gfxLock;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        stopTimer();
    }
    QVTextFieldRegistry::remove(this);
    imEndIM(mContext);
    mContext = nullptr;
}

int QVTextField::draw()
{
    QVGfxLock gfxLock;
    return 6;
}
int QVTextField::setData(void*)
{
    QVGfxLock gfxLock;
    return 6;
}
void* QVTextField::getData()
{
    QVGfxLock gfxLock;
    return nullptr;
}

int QVTextField::textTopFor(QVFont* font)
{
    QVGfxLock gfxLock;
    // Signed: a font taller than the field puts the text at the top, not at
    // a wrapped-around row far below it.
    long long fontHeight = font ? font->getStringHeight(nullptr, 0) : 0;
    long long top = ((long long)mRectangle.h - fontHeight) / 2 + 1;
    return clampInt(top, 0, (int)std::min<unsigned>(mRectangle.h, INT_MAX));
}

int QVTextField::keyPosition(long key)
{
    QVGfxLock gfxLock;
    for (int i = 0; i < KEY_COUNT; i++)
        if (sKeyTable[i] == key)
            return i;
    return -1;
}

void QVTextField::readStrings(Strings* s)
{
    QVGfxLock gfxLock;
    s->print.assign(mScratchSize, 0);
    s->committed.assign(mScratchSize, 0);
    s->beforeCursor.assign(mScratchSize, 0);
    if (mContext) {
        imGetPrintString(mContext, s->print.data());
        imGetCurrentBuffer(mContext, s->committed.data());
        imGetStrUntilPoint(mContext, s->beforeCursor.data());
    }
    if (mMode == 1) {
        masked(&s->print);
        masked(&s->committed);
        masked(&s->beforeCursor);
    }
    auto width = [this](std::vector<char> const& t) {
        if (!mFieldFont || !t[0])
            return 0;
        return std::max(0, mFieldFont->getStringWidth(t.data(), (int)strlen(t.data())));
    };
    s->p = width(s->print);
    s->k = width(s->committed);
    s->u = width(s->beforeCursor);
}

void QVTextField::masked(std::vector<char>* text)
{
    QVGfxLock gfxLock;
    size_t n = std::min(strlen(text->data()), mScratchSize);
    std::vector<char> out(2 * n + 1, 0);
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = '*';
        if (i + 1 < n)
            out[2 * i + 1] = ' ';
    }
    text->swap(out);
}

int QVTextField::textAreaWidth()
{
    QVGfxLock gfxLock;
    // The text area ends inside the field, however wide it was set.
    return clampInt(mMaxTextWidth, 0, (int)std::min<unsigned>(mRectangle.w, INT_MAX));
}

int QVTextField::tempWidth()
{
    QVGfxLock gfxLock;
    return (int)mTempWnd.getWidth();
}

int QVTextField::textOrigin(Strings const& s)
{
    QVGfxLock gfxLock;
    int label = std::max(0, mLabelWidth);
    if (mAlign != QV_ALIGN_CENTER)
        return label;
    // Text wider than the line starts at the label rather than left of it.
    return label + std::max(0, (tempWidth() - label - s.p) / 2);
}

void QVTextField::widenTemp(int by)
{
    QVGfxLock gfxLock;
    int w = clampInt((long long)tempWidth() + by, 0, kMaxWindowSide);
    if (w != tempWidth())
        mTempWnd.resize((unsigned long)w, mTempWnd.getHeight());
}

int QVTextField::labelText(char const** text)
{
    QVGfxLock gfxLock;
    int language = imGetLanguage(mContext);
    *text = language >= 0 && language < 4 ? inFontEncoding(kLabels[language], mFieldFont) : "";
    return language;
}

int QVTextField::processEvent(long key)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mLastKey = (int32_t)key;
    mLastKeySet = true;
    if (!mContext)
        return 0;
    int position = keyPosition(key);
    if (position < 0)
        return 0;
    if (position <= 9 || position == KEY_DELETE) {
        imOperateIM(mContext, (int)key);
    } else if (position == KEY_FIX) {
        imFixEditBuffer(mContext);
    } else if (position == KEY_LEFT) {
        imFixEditBuffer(mContext);
        imMovePrev(mContext);
    } else {
        pressRight();
    }
    drawSubject();
    if (!graphicsDown())
        flip(nullptr, 0);
    return 0;
}

void QVTextField::pressRight()
{
    QVGfxLock gfxLock;
    std::vector<char> before(mScratchSize, 0), print(mScratchSize, 0);
    int u = imGetStrUntilPoint(mContext, before.data());
    int p = imGetPrintString(mContext, print.data());
    if (u >= p) {
        // At the end with nothing pending: a space.
        if (isTempFix() == 1 || imIsFixEditBuffer(mContext))
            imAddSpace(mContext);
        else
            imFixEditBuffer(mContext);
    } else if (isTempFix() == 1 && !imIsFixEditBuffer(mContext)) {
        // The first move commits the composition and only passes the gap
        // behind it.
        imMoveNext(mContext);
        u = imGetStrUntilPoint(mContext, before.data());
        p = imGetPrintString(mContext, print.data());
        if (u == p)
            imAddSpace(mContext);
        else
            imMoveNext(mContext);
    } else {
        // Right after an insertion the cursor stands at the gap, and the
        // first move only passes it: move again when it went nowhere.
        imMoveNext(mContext);
        if (imGetStrUntilPoint(mContext, before.data()) == u)
            imMoveNext(mContext);
    }
}

int QVTextField::drawSubject()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // A hidden field has no pixels to draw into, nor has any field after
    // QVGfxExit.
    if (!visibleByte() || graphicsDown())
        return 6;
    const int W = (int)mRectangle.w, H = (int)mRectangle.h;
    const int x = mRectangle.x, y = mRectangle.y;
    QVRectangle area = {x, y, (uint32_t)W, (uint32_t)H};

    // 1. Background.
    if (mBackImage[0]) {
        char path[NAME_SIZE];
        QVresolvePicture(mBackImage, path, sizeof path);
        QVrenderPicture(this, path, &area);
    } else {
        QVWindow::clear(&area, mBackColor, 0);
    }

    // 2, 3. The text line, and its visible part copied into the text area,
    // cut to what both windows hold.
    drawTemp();
    const int L = std::max(0, mLabelWidth), M = textAreaWidth();
    const int srcX = mScroll + L;
    const int width = std::min(M - L, tempWidth() - srcX);
    const int height = std::min(H, (int)mTempWnd.getHeight());
    if (width > 0 && height > 0) {
        QVRectangle src = {srcX, 0, (uint32_t)width, (uint32_t)height};
        QVRectangle dst = {x + L, y, (uint32_t)width, (uint32_t)height};
        blitStretchOver(&mTempWnd, &src, &dst, 255, 0, 0);
    }

    // 4. The language label.
    drawLabel();

    // 5. Keep the row under the text, so the cursor can be taken away.
    mCurSorWnd.clearAll((unsigned long)0);
    if (mCursorRow >= 0 && mCursorRow < H && mCurSorWnd.getWidth() > 0) {
        QVRectangle src = {x, y + mCursorRow, (uint32_t)W, 1};
        QVRectangle dst = {0, 0, (uint32_t)std::min<unsigned long>(W, mCurSorWnd.getWidth()), 1};
        src.w = dst.w;
        mCurSorWnd.blitStretch(this, &src, &dst, 255, 0, 0);
    }

    // 6. The cursor; a field without input context shows none.
    if (mFocus == 1 && mContext)
        startCursor();

    if (mContainer)
        mContainer->setChanged(1);
    return 6;
}

void QVTextField::drawLabel()
{
    QVGfxLock gfxLock;
    const int H = (int)mRectangle.h;
    const int x = mRectangle.x, y = mRectangle.y;
    if (mLabelMode == 1) {
        char const* label;
        labelText(&label);
        QVWindow::setFont(mFieldFont);
        setColor(mFontColor);
        QVWindow::drawString(x, y + mTextTop, (char*)label, (QVAlign)(QV_ALIGN_TOP | 1), 0);
    } else if (mLabelMode == 2) {
        int language = imGetLanguage(mContext);
        if (language < 0 || language > 3)
            return;
        // A picture taller than the field is not drawn.
        if (gLangImageH > H || gLangImageW <= 0 || gLangImageH <= 0)
            return;
        const char* name = gLangImage[2 * language + (mFocus == 1 ? 0 : 1)];
        char path[NAME_SIZE];
        QVresolvePicture(name, path, sizeof path);
        QVRectangle place = {x + gLangImageX, y + (H - gLangImageH) / 2, (uint32_t)gLangImageW,
                             (uint32_t)gLangImageH};
        QVrenderPicture(this, path, &place);
    }
}

int QVTextField::drawTemp()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!visibleByte() || graphicsDown())
        return 6;
    Strings s;
    readStrings(&s);
    const int L = std::max(0, mLabelWidth), M = textAreaWidth(), W = (int)mRectangle.w;
    int S = mScroll;

    // The cursor's end.
    int E = 0;
    if (s.p == s.k)
        E = s.u + kCursorWidth;
    else if (s.p > s.k)
        E = s.u + (s.p - s.k);

    // The line window grows and shrinks a text-area width at a time.
    int T = tempWidth();
    if (T < E + L)
        widenTemp(M);
    else if (M < T - (S + W))
        widenTemp(-M);

    int position = mLastKeySet ? keyPosition(mLastKey) : -1;
    if (position == KEY_LEFT || position == KEY_RIGHT) {
        if (E + L > S + M) {
            S += kScrollStep;
            // Never further than 10 pixels past the end of the text.
            if (S + M > s.p + L + kCursorWidth)
                S = s.p + L + kCursorWidth - M;
        } else if (E < S + kCursorWidth) {
            S -= kScrollStep;
        }
    } else if (E <= M - L) {
        S = 0;
    } else if (E + L > S + M || position == KEY_DELETE) {
        S = E + L - M;
        if (tempWidth() - S < W)
            widenTemp(M);
    }
    mScroll = std::max(0, S);

    mTempWnd.clearAll((unsigned long)0);
    if (mBackImage[0]) {
        char path[NAME_SIZE];
        QVresolvePicture(mBackImage, path, sizeof path);
        QVRectangle place = {mScroll, 0, (uint32_t)W, (uint32_t)mTempWnd.getHeight()};
        QVrenderPicture(&mTempWnd, path, &place);
    } else {
        mTempWnd.clearAll((unsigned long)mBackColor);
    }
    if (s.print[0]) {
        mTempWnd.setColor(mFontColor);
        mTempWnd.drawString(textOrigin(s), mTextTop, s.print.data(), (QVAlign)(QV_ALIGN_TOP | 1), 0);
    }
    return 6;
}

int QVTextField::isTempFix()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mElapsed >= mTempFixTime ? 1 : 0;
}

int QVTextField::clear()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    stopTimer();
    mCursorShown = 0;
    mTempWnd.resize(mRectangle.w, mRectangle.h);
    mTempWnd.clearAll((unsigned long)0);
    mCurSorWnd.clearAll((unsigned long)0);
    if (!imClearBuffer(mContext))
        QVLOG_RAW("LIBQVGFX : failed clear textField \n");
    return 6;
}

void QVTextField::setVisible(unsigned char v)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (v == visibleByte())
        return;
    if (v != 1) {
        // A hidden field does not blink.
        stopTimer();
        mCursorShown = 0;
    }
    QVComponent::setVisible(v);
    if (v == 1) {
        mTempWnd.resize(mRectangle.w, mRectangle.h);
        mCurSorWnd.resize(mRectangle.w, 1);
    } else {
        mTempWnd.resize(0, 0);
        mCurSorWnd.resize(0, 0);
    }
}

long QVTextField::getString(char* buffer, long length)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!buffer || length < 1)
        return 0;
    std::vector<char> print(mScratchSize, 0);
    if (mContext)
        imGetPrintString(mContext, print.data());
    // Whole characters only: a two-byte character that does not fit is left
    // out rather than cut in half.
    long n = 0, total = (long)strlen(print.data());
    while (n < total) {
        long step = (unsigned char)print[n] >= 0x80 && n + 1 < total ? 2 : 1;
        if (n + step > length - 1)
            break;
        n += step;
    }
    memcpy(buffer, print.data(), (size_t)n);
    buffer[n] = '\0';
    return n;
}

int QVTextField::setString(char* text)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return imSetBuffer(mContext, text);
}

int QVTextField::getCursorPos()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!mContext)
        return 0;
    std::vector<char> before(mScratchSize, 0);
    return imGetStrUntilPoint(mContext, before.data());
}

int QVTextField::setLanguage(long language)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return imChangeLanguage(mContext, (int)language);
}

int QVTextField::getLanguage()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return imGetLanguage(mContext);
}

template <class T> void QVTextField::store(T* field, T value)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    *field = value;
}

void QVTextField::setMaxTextWidth(long w)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mMaxTextWidth = clampInt(w, 0, INT_MAX);
}

void QVTextField::setFontColor(long argb)
{
    QVGfxLock gfxLock;
    store(&mFontColor, (uint32_t)argb);
}

void QVTextField::setBackColor(long argb)
{
    QVGfxLock gfxLock;
    store(&mBackColor, (uint32_t)argb);
}

void QVTextField::setBackImage(char const* name)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    QVcopyTerminated(mBackImage, name, sizeof mBackImage);
}

void QVTextField::setFocus(long focus)
{
    QVGfxLock gfxLock;
    store(&mFocus, (int32_t)focus);
}

void QVTextField::setShowLang(long mode)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mLabelMode = (int32_t)mode;
    if (mode == 0) {
        mLabelWidth = 0;
    } else if (mode == 1) {
        const char* sample = inFontEncoding(kSample, mFieldFont);
        int length = mFieldFont && mFieldFont->getEncoding() == ZT_ENC_UTF16LE ? 4 : (int)strlen(sample);
        mLabelWidth = (mFieldFont ? std::max(0, mFieldFont->getStringWidth(sample, length)) : 0) + 3;
    } else if (mode == 2) {
        mLabelWidth = std::max(0, gLangImageW + 6);
    }
}

void QVTextField::setFont(QVFont* font)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mFieldFont = font;
    mTextTop = textTopFor(font);
    QVWindow::setFont(font);
    mTempWnd.setFont(font);
}

void QVTextField::setMode(long mode)
{
    QVGfxLock gfxLock;
    store(&mMode, (int32_t)mode);
}

void QVTextField::setAlign(QVAlign align)
{
    QVGfxLock gfxLock;
    store(&mAlign, (int32_t)align);
}

void QVTextField::stopTimer()
{
    QVGfxLock gfxLock;
    if (mCursorTimer) {
        g_remove_timer(mCursorTimer);
        mCursorTimer = nullptr;
    }
    QVTextFieldRegistry::clearSerial(this);
}

void QVTextField::endBlink()
{
    QVGfxLock gfxLock;
    if (mInBlink) {
        // The timer thread ends the timer when the callback returns 0.
        mCursorTimer = nullptr;
        QVTextFieldRegistry::clearSerial(this);
    } else {
        stopTimer();
    }
}

int QVTextField::startCursor()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (graphicsDown())
        return 0;
    if (mCursorTimer) {
        stopTimer();
        clearCursor();
    }
    resetCursorValue();
    drawCursor(0);
    if (visibleByte() && !mCursorTimer) {
        uintptr_t serial = QVTextFieldRegistry::newSerial(this);
        mCursorTimer = g_add_timer_ex(kBlinkMs, drawCursorWrapper, reinterpret_cast<void*>(serial),
                                      "drawCursorWrapper");
        if (!mCursorTimer) {
            QVTextFieldRegistry::clearSerial(this);
            // libbasis's own refusal names a start call that does not exist.
            if (__atomic_load_n(&g_timer_pid, __ATOMIC_RELAXED) == 0)
                QVLOG("LIBQVGFX : text field cursor cannot blink without the timer thread: call g_timer_init() "
                      "first");
        }
    }
    return 0;
}

void QVTextField::resetCursorValue()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mElapsed = 0;
    // The underline stays inside the field whatever the font's height.
    mCursorRow = clampInt((long long)mRectangle.h - mTextTop, 0, std::max(0, (int)mRectangle.h - 1));
    mCursorStartX = 0;
    mCursorEndX = 0;
    mCursorShown = 0;
}

// The underline's place in the field, cut to the field; false when nothing
// of it is inside.
bool QVTextField::cursorRect(QVRectangle* r)
{
    QVGfxLock gfxLock;
    const int W = (int)mRectangle.w;
    int x0 = std::max(0, mCursorStartX), x1 = std::min(W, mCursorEndX);
    if (x1 <= x0 || mCursorRow < 0 || mCursorRow >= (int)mRectangle.h)
        return false;
    *r = QVRectangle{mRectangle.x + x0, mRectangle.y + mCursorRow, (uint32_t)(x1 - x0), 1};
    return true;
}

void QVTextField::clearCursor()
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mCursorShown != 1 || graphicsDown())
        return;
    mCursorShown = 0;
    QVRectangle dst;
    if (!cursorRect(&dst))
        return;
    // A plain copy: blending the kept row over the underline would leave it
    // showing through a translucent background.
    QVRectangle src = {dst.x - mRectangle.x, 0, dst.w, 1};
    if ((unsigned long)src.x + src.w > mCurSorWnd.getWidth())
        return;
    blitStretch(&mCurSorWnd, &src, &dst, 255, 0, 0);
    // The component's own flip, not through the virtual table: the blink
    // runs on the timer thread, and may meet a field whose destruction has
    // begun (its timer stops only in this class's destructor).
    if (mCursorTimer)
        QVComponent::flip(&dst, 0);
}

int QVTextField::drawCursor(long interval)
{
    QVGfxLock gfxLock;
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mFocus != 1 || !visibleByte() || !mContext || graphicsDown()) {
        endBlink();
        return 0;
    }
    mElapsed += (int32_t)interval;
    if (mCursorShown == 1) {
        clearCursor();
        return (int)interval;
    }

    Strings s;
    readStrings(&s);
    const int B = textOrigin(s);
    if (s.p == s.k) {
        mCursorStartX = B + s.u - mScroll;
        mCursorEndX = mCursorStartX + kCursorWidth;
        mElapsed = mTempFixTime + (int32_t)interval;
    } else if (mElapsed < mTempFixTime) {
        if (s.p <= s.k) {
            endBlink();
            return 0;
        }
        // Under the composition while it is being made.
        mCursorStartX = B + s.u - mScroll;
        mCursorEndX = mCursorStartX + (s.p - s.k);
    } else {
        mCursorStartX = B + s.u + (s.p - s.k) - mScroll;
        mCursorEndX = mCursorStartX + kCursorWidth;
        mElapsed = mTempFixTime + (int32_t)interval;
    }

    mCursorShown = 1;
    QVRectangle r;
    if (cursorRect(&r)) {
        setColor(mFontColor);
        fillRectangle(r.x, r.y, r.w, r.h, 0);
        if (mCursorTimer)
            QVComponent::flip(&r, 0); // as in clearCursor
    }
    return (int)interval;
}

int QVTextField::drawCursorWrapper(int interval, void* field)
{
    // Before the registry's lock, as every lock of the library.
    QVGfxLock gfxLock;
    uintptr_t serial = reinterpret_cast<uintptr_t>(field);
    QVTextField* f = QVTextFieldRegistry::enter(serial);
    if (!f)
        return 0;
    int next = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(f->mLock);
        // A restart or a stop since this firing was scheduled makes it stale.
        if (QVTextFieldRegistry::isCurrent(f, serial)) {
            f->mInBlink = true;
            next = f->drawCursor(interval);
            f->mInBlink = false;
        }
    }
    QVTextFieldRegistry::leave(f);
    return next;
}
