/*
 * QVCheckbox: a two-state box drawn from picture files named in the
 * "QVCheckbox" section of the graphics configuration file (Focus, Check,
 * NoCheck, Dead, DeadCheck). A state whose picture is not found is drawn as
 * a colour: red unchecked, black checked, white when the box cannot be used,
 * black for the focus.
 *
 * Setters that change a flag redraw the box into its own buffer and mark the
 * container changed; the application updates the screen.
 */
#ifndef QVCHECKBOX_H
#define QVCHECKBOX_H

#include <stdint.h>

#include "QVComponent.h"

/* The box's state as getData gives it and setData takes it (usable is not
 * taken by setData). */
struct QVCheckboxData {
    uint8_t focused;
    uint8_t checked;
    uint8_t usable;
};

class QVCheckbox : public QVComponent {
public:
    QVCheckbox(QVWindow* container, QVRectangle* rect);
    ~QVCheckbox() override;

    /* Resets the flags; the first call in the process reads the picture
     * names. 1 when they had been read already, else 0. */
    int init();

    /* Unchanged value: returns the flag and draws nothing; otherwise stores
     * it and returns draw's result. */
    int setChecked(unsigned char checked);
    int setFocused(unsigned char focused);
    int setUsable(unsigned char usable);
    unsigned char getChecked();
    unsigned char getFocused();
    unsigned char getUsable();

    /* Takes focused and checked from a QVCheckboxData and draws; 9 for NULL. */
    int setData(void* data) override;
    /* The live QVCheckboxData: writing through it changes the state without
     * drawing. */
    void* getData() override;
    int draw() override;

private:
    int setFlag(uint8_t* flag, unsigned char value);
    void drawState(const char* name, uint32_t missingColour, QVRectangle const* rect);

    QVCheckboxData mData;
};

#endif /* QVCHECKBOX_H */
