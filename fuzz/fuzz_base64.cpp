// base64 decoding of any text into a destination of the documented size,
// and encoding of any bytes that must decode back to themselves.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "basis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As text: up to its first NUL, into exactly the size the header gives.
    std::string text((const char*)data, strnlen((const char*)data, size));
    std::vector<uint8_t> decoded(G_CRYPT_BASE64_DECODE_SIZE(text.size()));
    int n = g_crypt_base64_decode(text.c_str(), decoded.data());
    if (n > (int)decoded.size() - 1) abort();

    // As bytes: encoded and decoded back unchanged.
    std::vector<char> encoded(G_CRYPT_BASE64_ENCODE_SIZE(size));
    int length = g_crypt_base64_encode(data, encoded.data(), (int)size);
    if (length < 0 || (size_t)length + 1 > encoded.size() || encoded[length] != '\0') abort();
    std::vector<uint8_t> back(G_CRYPT_BASE64_DECODE_SIZE((size_t)length));
    if (g_crypt_base64_decode(encoded.data(), back.data()) != (int)size) abort();
    if (size > 0 && memcmp(back.data(), data, size) != 0) abort();
    return 0;
}
