// Runs a fuzz target over files and folders of inputs, as the fuzzer would
// run them one by one; fails when there was no input at all, so a lost corpus
// cannot pass unnoticed.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static bool readFile(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            inputs.push_back(argv[i]);
            continue;
        }
        if (DIR* d = opendir(argv[i])) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') inputs.push_back(std::string(argv[i]) + "/" + e->d_name);
            closedir(d);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    size_t done = 0;
    std::vector<uint8_t> data;
    for (const std::string& path : inputs) {
        if (!readFile(path, &data)) continue;
        LLVMFuzzerTestOneInput(data.data(), data.size());
        done++;
    }
    printf("replayed %zu inputs\n", done);
    return done ? 0 : 1;
}
