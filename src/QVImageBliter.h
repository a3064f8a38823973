/*
 * QVImageBliter: an atlas of small pictures decoded once into one off-screen
 * window, so that a picture drawn again and again (an icon, a button face)
 * costs one blended stretch from the atlas instead of a decoding.
 *
 * Pictures are added by file name and found again through a hash table of
 * name -> rectangle in the atlas. The atlas packs them in fixed cells (left
 * to right, then row by row) or one picture per row; it never grows, so a
 * picture that does not fit is decoded straight into its target on every
 * blit instead.
 *
 * Status values: 6 done, 9 failed.
 */
#ifndef QVIMAGEBLITER_H
#define QVIMAGEBLITER_H

#include <stdint.h>

#include "QVGfx.h"
#include "QVWindow.h"
#include "basis.h"

class QVImageBliter {
public:
    /* A configured atlas of w x h pixels with a name table of tableSize
     * slots; fixedCell 1 packs in cells of setItemSize's size, 0 one picture
     * per row. sysMem 1 keeps the atlas pinned in chip memory. */
    QVImageBliter(char const* name, unsigned long w, unsigned long h, unsigned long tableSize,
                  unsigned char fixedCell);
    QVImageBliter(char const* name, unsigned long w, unsigned long h, unsigned long tableSize,
                  unsigned char fixedCell, unsigned char sysMem);
    /* An unconfigured atlas: nothing but setOpt, setName and show acts until
     * setOpt sets its size. */
    explicit QVImageBliter(char const* name);
    ~QVImageBliter();

    /* Configures an unconfigured atlas (0); 1 when it was configured already,
     * changing nothing. */
    int setOpt(unsigned long w, unsigned long h, unsigned long tableSize, unsigned char fixedCell);
    unsigned char getIsOpt();
    /* The cell size of fixed-cell packing; returns the configured byte. */
    unsigned char setItemSize(unsigned long w, unsigned long h);
    /* Empties the atlas and its table. */
    void clear();
    /* Decodes the picture into the next free place of the atlas: 6 when it
     * is there (also when it was already), 9 when it cannot be placed. */
    int add(char* name, unsigned long w, unsigned long h);
    /* Draws the picture blended into rect of target (absolute 1: rect in
     * screen coordinates), through the atlas when it is or can be placed
     * there, else decoded straight into the target. */
    void blit(char* name, QVWindow* target, QVRectangle const* rect, unsigned char absolute);
    /* Puts the atlas itself on the screen at (100, 100), for inspection. */
    void show();
    void setName(char const* name);
    /* The atlas does not grow: always 9. */
    int resize(unsigned long w, unsigned long h);

    static void freeHashEntry(void* key, void* value);

    /* For tests, to replay an interleaving: hook(user) runs once, in the
     * taking thread just before it takes a bliter's mutex, at the n-th take
     * of this process from now (n >= 1). A NULL hook or n 0 disarms it. */
    typedef void (*LockTakeHook)(void* user);
    static void setLockTakeHook(LockTakeHook hook, void* user, unsigned int n);

private:
    // Called with the mutex held.
    void configure(unsigned long tableSize, unsigned char fixedCell);
    g_hash_t* newTable();
    void decodeInto(char const* name, QVWindow* target, QVRectangle const* dest);

    QVWindow mAtlas;
    QVWindow mTemp{"QVImageBliter's temp window", 0, 0, 0, 0, 0, 0};
    uint32_t mItemW = 0;
    uint32_t mItemH = 0;
    uint32_t mCursorX = 0;
    uint32_t mCursorY = 0;
    g_hash_t* mTable = nullptr;
    uint32_t mTableSize = 0;
    int32_t mFixedCell;
    uint8_t mConfigured = 0;

protected:
    // Guards the table, the cursor and the item size; held while a picture
    // is rendered into the atlas or blitted out of it. A test looks at it.
    g_mutex_t* mMutex;

private:
    // Kept as constructed; the atlas's own flag is the one that counts.
    [[maybe_unused]] uint8_t mSysMem;

    QVImageBliter(QVImageBliter const&) = delete;
    QVImageBliter& operator=(QVImageBliter const&) = delete;
};

#endif /* QVIMAGEBLITER_H */
