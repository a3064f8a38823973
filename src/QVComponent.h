#ifndef QV_COMPONENT_H
#define QV_COMPONENT_H

#include "QVWindow.h"

// A child window inside a container window: placed relative to the container,
// composed with it and flipped through it. Its pixel buffer exists only while
// it is visible. Widgets derive from it and paint themselves in draw().
class QVComponent : protected QVWindow {
    // The container composes, copies and deletes its components.
    friend class QVWindow;

public:
    QVComponent(QVWindow* container, QVRectangle const* rect, unsigned char abs);
    virtual ~QVComponent();

    int flip(QVRectangle const* r, unsigned char abs) override;
    QVRectangle getCurRect(unsigned char abs) override;
    // draw and setData return 6 when done, 9 when refused.
    virtual int draw() = 0;
    virtual int setData(void* data) = 0;
    virtual void* getData() = 0;

    int setContainer(QVWindow* container);
    QVWindow* getContainer();
    int setRectangle(QVRectangle const* rect, unsigned char abs);
    void setVisible(unsigned char v);
    unsigned char getVisible();
    int drawString(int x, int y, char* text, QVAlign align, QVFont* font, unsigned long colour,
                   unsigned char abs);
    int setName(char const* name);

protected:
    QVWindow* mContainer;
    QVRectangle mRectangle;

private:
    // Screen position of the container's top-left corner; 0, 0 without one.
    void containerOrigin(int32_t* x, int32_t* y);
};

#endif
