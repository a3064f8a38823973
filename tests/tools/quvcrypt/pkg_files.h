// Small file helpers shared by the quvcrypt and patchunpack tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pkgtest {

using Bytes = std::vector<uint8_t>;

// Reads the whole file. A missing file yields an empty vector.
inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads at most n bytes and shrinks the result to what was actually read, so a shorter file gives
// a shorter vector.
inline Bytes read_file_head(const std::string &path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    Bytes b(n);
    in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

// Truncates any existing file. The assertion only ends this helper, not the calling test.
inline void write_file(const std::string &path, const Bytes &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_text(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Deterministic bytes that differ from sector to sector and from seed to seed.
inline Bytes pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    // The seed is mixed into a nonzero start. Each byte is the top byte of the state after three
    // xorshift steps.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

inline uint64_t fnv1a(const Bytes &b) {
    // Standard 64-bit FNV-1a offset basis and prime. It is used here only to compare against fixed
    // golden values.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t c : b)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// A fresh directory under the temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "qvpkg.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place. On failure the test is marked failed and path_
        // keeps the template.
        if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, so only one object removes the directory.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // Only builds the path; it creates nothing.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

} // namespace pkgtest
