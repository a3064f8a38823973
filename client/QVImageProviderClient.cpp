// Pictures in a client process: no image cache, so every drawing decodes
// the picture file, which must be there.
#include "QVImageProvider.h"

bool QVImageProvider::drawableWithoutFile() { return false; }

int QVImageProvider::loadPixels() { return createImage(); }

void QVImageProvider::keepDecoded(unsigned char*, unsigned int, unsigned int) {}
