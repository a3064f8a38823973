/*
 * Small helpers the widgets share: copies of names and titles that always
 * end with a 0, picture names drawn through the image provider, and string
 * values of the graphics configuration file.
 */
#ifndef QVWIDGETUTIL_H
#define QVWIDGETUTIL_H

#include <stddef.h>

#include "QVGfx.h"
#include "basis.h"

class QVWindow;

/* Copies at most size - 1 bytes of src (NULL counts as "") and always ends
 * dst with a 0; nothing for size 0. */
void QVcopyTerminated(char* dst, const char* src, size_t size);

/* Resolves a picture name with QVgetValidFilename into out (size bytes).
 * true when it names a file; otherwise false, and out holds the name as
 * given, so that the image provider can report it. */
bool QVresolvePicture(const char* name, char* out, size_t size);

/* Draws the picture file path stretched into rect of window (window
 * coordinates); 9 for an empty path, else the image provider's status. */
int QVrenderPicture(QVWindow* window, const char* path, QVRectangle const* rect);

/* A string of the configuration into a buffer of size bytes, always ended
 * with a 0; "" when the key is missing. */
void QVreadConfString(g_conf_t* conf, const char* section, const char* key, char* out, size_t size);

#endif /* QVWIDGETUTIL_H */
