// The GIF decoder of the platform stand-in.
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPicture(data, size, "GIF89a", 6);
}
