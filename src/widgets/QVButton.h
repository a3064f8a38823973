/*
 * QVButton: holds a button text of 128 bytes and a flag byte for the
 * application; it draws nothing itself.
 */
#ifndef QVBUTTON_H
#define QVBUTTON_H

#include <stdint.h>

#include "QVComponent.h"

/* The record setData takes and getData points at. The text is copied as a
 * fixed 128-byte field: a text of 128 bytes or more keeps no terminator. */
struct QVButtonData {
    char text[128];
    uint8_t flag;
};

class QVButton : public QVComponent {
public:
    QVButton(QVWindow* container, QVRectangle* rect);
    ~QVButton() override;

    /* Copies the text (bounded, zero padded) and the flag; 9 for NULL. */
    int setData(void* data) override;
    /* The text field of the live record. */
    void* getData() override;
    /* Draws nothing. */
    int draw() override;

private:
    QVButtonData mData;
};

#endif /* QVBUTTON_H */
