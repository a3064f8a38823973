#ifndef QV_COMPONENT_H
#define QV_COMPONENT_H

#include "QVWindow.h"

// A child window inside a container window: placed relative to the container,
// composed with it and flipped through it. Its pixel buffer exists only while
// it is visible. Widgets derive from it and paint themselves in draw().
// The container owns its components and deletes them with itself; abs as in
// QVWindow.h (1: screen coordinates, turned into container coordinates).
class QVComponent : protected QVWindow {
    // The container composes, copies and deletes its components.
    friend class QVWindow;

public:
    // A hidden component at rect (NULL: empty) of container, which takes it in.
    // Deleting a visible component leaves its last pixels in the container.
    QVComponent(QVWindow* container, QVRectangle const* rect, unsigned char abs);
    virtual ~QVComponent();

    // Shows r of the component (NULL: all of it) through its container.
    int flip(QVRectangle const* r, unsigned char abs) override;
    // The rectangle relative to the container; abs 1: in screen coordinates,
    // however deeply nested.
    QVRectangle getCurRect(unsigned char abs) override;
    // draw and setData return 6 when done, 9 when refused.
    virtual int draw() = 0;
    virtual int setData(void* data) = 0;
    virtual void* getData() = 0;

    int setContainer(QVWindow* container);
    QVWindow* getContainer();
    // Moves and resizes (a visible component gets a new buffer cleared to 0). 6.
    int setRectangle(QVRectangle const* rect, unsigned char abs);
    // 1: a buffer of the rectangle's size, cleared to 0, then draw() (also when
    // visible already); 0: the buffer is freed. A change marks the container
    // changed.
    void setVisible(unsigned char v);
    unsigned char getVisible();
    // Text in font and ARGB colour (which stay set), as QVWindow::drawString.
    int drawString(int x, int y, char* text, QVAlign align, QVFont* font, unsigned long colour,
                   unsigned char abs);
    int setName(char const* name);

protected:
    // The rectangle as setRectangle gave it, read and written under a lock
    // of its own: use rectangle() where another thread may set it.
    QVRectangle rectangle();
    void storeRectangle(QVRectangle const& r);

    QVWindow* mContainer;
    QVRectangle mRectangle;

private:
    // Screen position of the container's top-left corner; 0, 0 without one.
    void containerOrigin(int32_t* x, int32_t* y);
};

#endif
