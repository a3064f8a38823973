/*
 * QVImageButton: a button drawn from one of two pictures (normal, focused),
 * stretched into the rectangle of its BtnImageFile, with a title on it.
 * None of the setters draws; the application calls draw and flips the
 * container.
 */
#ifndef QVIMAGEBUTTON_H
#define QVIMAGEBUTTON_H

#include <stdint.h>

#include "QVComponent.h"

class QVFont;

/* What the application hands over whole. Names and title are read as strings
 * up to their field's last byte, which always counts as the end. */
struct BtnImageFile {
    char image[1024];      /* picture while not focused */
    char focusImage[1024]; /* picture while focused */
    QVRectangle rect;      /* the button in its container; the picture's place in the button */
    char title[128];       /* EUC-KR unless the font says otherwise; "" for none */
    uint32_t color;        /* title colour, not focused */
    uint32_t focusColor;   /* title colour, focused */
    int32_t focusTitleX;   /* x of the focused title when no focused position is set */
    uint8_t focused;
    QVFont* font;          /* not owned */
};

class QVImageButton : public QVComponent {
public:
    QVImageButton(QVWindow* container, QVRectangle* rect, unsigned char absolute);
    ~QVImageButton() override;

    /* Copies the record, places and sizes the button by its rectangle and
     * fills it with 0xFFFFF000. NULL: nothing. */
    void setBtnImageFile(BtnImageFile* file);
    void setFocused(unsigned char focused);
    void setTitle(char* title);
    void setFont(QVFont* font);
    /* Moves the button to x, y of the container (screen coordinates with
     * absolute 1); the picture then starts at the button's corner. */
    void setPosition(long x, long y, unsigned char absolute);

    /* Title positions in container coordinates. */
    void setTextContainerPos(long x, long y);
    void setFocusTextContainerPos(long x, long y);
    void setFocusTextContainerPos(long x);
    /* Title positions in the button's own coordinates (screen with absolute 1).
     * A position is used only when both its x and y are non-zero. */
    void setTextPos(long x, long y, unsigned char absolute);
    void setFocusTextPos(long x, long y, unsigned char absolute);
    void setFocusTextPosX(long x, unsigned char absolute);

    /* Stores nothing: 6, or 9 for NULL. */
    int setData(void* data) override;
    /* The button's copy of the record. */
    void* getData() override;
    int draw() override;

private:
    // A title position from x, y in the button (screen with absolute 1).
    void placeText(int32_t* tx, int32_t* ty, long x, long y, unsigned char absolute);

    BtnImageFile mFile;
    int32_t mTextX;
    int32_t mTextY;
    int32_t mFocusTextX;
    int32_t mFocusTextY;
};

#endif /* QVIMAGEBUTTON_H */
