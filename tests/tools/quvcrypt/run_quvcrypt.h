// Runs quvcrypt's command line in this process and collects what it prints.
#pragma once

#include "quvcrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pkgtest {

struct Outcome {
    int status;
    std::string out;
};

inline Outcome quvcrypt(std::vector<std::string> args) {
    args.insert(args.begin(), "quvcrypt");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = quvcrypt_main(static_cast<int>(args.size()), argv.data());
    return Outcome{status, testing::internal::GetCapturedStdout()};
}

// What deciphering prints when the key finds no sign block in the file.
inline std::string no_sign_output(const std::string &path) {
    return "No sign block found in " + path + " under this key: nothing was changed\n";
}

// What deciphering a package of `plain_size` plain bytes prints: a sector that
// holds the sign position is skipped, one past it cannot be read whole.
inline std::string deciphering_output(size_t plain_size) {
    std::string out;
    for (int32_t n : EncSectorTable) {
        size_t start = static_cast<size_t>(n) * QUVCRYPT_SECTOR_SIZE;
        if (start <= plain_size && plain_size < start + QUVCRYPT_SECTOR_SIZE)
            out += "Skip descrypt/encrypt a Sector, sigpos: " + std::to_string(plain_size) +
                   ", start: " + std::to_string(start) +
                   ", end: " + std::to_string(start + QUVCRYPT_SECTOR_SIZE) + " \n";
        else if (start > plain_size)
            out += "There is a Error during Read\n";
    }
    return out;
}

} // namespace pkgtest
