/*
 * Helpers that bound and 0-end string copies, look up picture files, draw them through a temporary
 * QVImageProvider, and read configuration strings; the lookup and the configuration read both copy
 * through QVcopyTerminated.
 */
#include "QVWidgetUtil.h"

#include <string.h>

#include "QVImageProvider.h"

void QVcopyTerminated(char* dst, const char* src, size_t size)
{
    if (!dst || size == 0)
        return;
    // strnlen caps the length at size - 1: with size 4 and "hello", three bytes are copied and
    // dst[3] gets the 0.
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memmove(dst, src, n);
    dst[n] = '\0';
}

bool QVresolvePicture(const char* name, char* out, size_t size)
{
    if (QVgetValidFilename(name, out, (int)size) == 0 && out[0])
        return true;
    QVcopyTerminated(out, name, size);
    return false;
}

int QVrenderPicture(QVWindow* window, const char* path, QVRectangle const* rect)
{
    if (!path || !path[0])
        return 9;
    QVImageProvider picture(nullptr);
    picture.setFilename(path);
    return picture.renderTo(window, rect, 0);
}

void QVreadConfString(g_conf_t* conf, const char* section, const char* key, char* out, size_t size)
{
    QVcopyTerminated(out, g_conf_read_string(conf, section, key, ""), size);
}
