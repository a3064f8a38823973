#ifndef QV_FONT_LOCK_H
#define QV_FONT_LOCK_H

#include <ctype.h>
#include <stddef.h>

#include "QVGfx.h"

// Holds the font mutex, which guards the font engine and the installed-font
// table, for one scope (and can let it go in between). Start-up goes on
// without the mutex when it could not be made: then nothing is locked.
class QVFontLock {
public:
    QVFontLock() : mMutex(QVgetFontMutex()) { lock(); }
    ~QVFontLock() { unlock(); }
    void lock()
    {
        if (mMutex && !mHeld) {
            QVbeforeFontTake();
            g_thread_mutex_lock(mMutex);
        }
        mHeld = true;
    }
    void unlock()
    {
        if (mMutex && mHeld)
            g_thread_mutex_unlock(mMutex);
        mHeld = false;
    }
    QVFontLock(QVFontLock const&) = delete;
    QVFontLock& operator=(QVFontLock const&) = delete;

private:
    g_mutex_t* mMutex;
    bool mHeld = false;
};

// A font name as the table keys it: lower-cased, at most 127 chars, always
// terminated (out holds 128). NULL gives an empty key.
inline void QVfontKey(char* out, const char* name)
{
    size_t i = 0;
    for (; name && name[i] && i < 127; i++)
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
    out[i] = '\0';
}

#endif
