#ifndef QV_ALIGN_H
#define QV_ALIGN_H

// Text placement flags: horizontally left unless centre or right, vertically
// in the middle unless top or bottom.
enum QVAlign {
    QV_ALIGN_LEFT = 0,
    QV_ALIGN_CENTER = 2,
    QV_ALIGN_RIGHT = 4,
    QV_ALIGN_TOP = 8,
    QV_ALIGN_BOTTOM = 16
};

#endif
