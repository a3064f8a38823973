// Shared helpers of the fuzz targets: a reader that turns the input into
// parameters, a check that stops the run, and a private temporary folder.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// A failed invariant must stop both libFuzzer and the replay, so it aborts.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Parameters come from the input's back, text and file contents from its
// front, so a mutation of one rarely shifts the other. Past the end every
// read gives zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_; }

    uint8_t u8() {
        if (size_ == 0) {
            return 0;
        }
        size_--;
        return data_[size_];
    }
    // Low part first, in statements of their own: the order in which the
    // operands of one expression are read is the compiler's choice, and the
    // replays under g++ must read an input as the fuzzers under clang did.
    uint16_t u16() {
        uint16_t low = u8();
        uint16_t high = u8();
        return (uint16_t)(low | (high << 8));
    }
    uint32_t u32() {
        uint32_t low = u16();
        uint32_t high = u16();
        return low | (high << 16);
    }
    // A value in [lo, hi].
    int range(int lo, int hi) {
        uint32_t span = (uint32_t)(hi - lo) + 1;
        uint32_t v = span <= 0x100 ? u8() : span <= 0x10000 ? u16() : u32();
        return lo + (int)(v % span);
    }
    bool flag() { return u8() & 1; }

    // Up to n bytes from the front.
    std::string bytes(size_t n) {
        if (n > size_) {
            n = size_;
        }
        std::string s((const char *)data_, n);
        data_ += n;
        size_ -= n;
        return s;
    }
    // A front piece whose length is read from the back (at most max).
    std::string piece(size_t max) { return bytes(max == 0 ? 0 : (size_t)range(0, (int)max)); }
    // The rest of the front.
    std::string rest() { return bytes(size_); }

private:
    const uint8_t *data_;
    size_t size_;
};

// A folder of the process's own under $TMPDIR (or /tmp), made once.
const std::string &temp_dir();
// Writes bytes to a file; false on failure.
bool write_file(const std::string &path, const std::string &bytes);
// Reads a whole file; false when it cannot be read.
bool read_file(const std::string &path, std::string *bytes);

} // namespace fuzz
