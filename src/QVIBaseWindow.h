#ifndef QV_IBASE_WINDOW_H
#define QV_IBASE_WINDOW_H

// Something an application lets the draw manager paint on its draw thread.
class QVIBaseWindow {
public:
    virtual ~QVIBaseWindow() {}
    // The draw manager always passes 0.
    virtual int draw(int arg) = 0;
    // Never called by the library; its meaning belongs to the application.
    virtual int refresh(int arg) = 0;
};

#endif
