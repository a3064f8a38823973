// SHA-256, for the journal's digests of the bytes it protects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quvcrypt {

using Digest = std::array<unsigned char, 32>;

class Sha256 {
  public:
    Sha256();
    void update(const void *data, size_t len);
    Digest finish();

  private:
    void block(const unsigned char *p);
    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

Digest sha256(const void *data, size_t len);

} // namespace quvcrypt
