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

} // namespace pkgtest
