// Configuration files: a random file is opened, every entry is read through
// each typed reader, one entry is written and synced, and the written file
// must read back as the same configuration.
#include <math.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "basis.h"
#include "fuzz_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// The configuration as a plain value; sections without lines are not written.
Entries entries_of(g_conf_t *conf) {
    Entries out;
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        if (section->lines == NULL) {
            continue;
        }
        out.push_back({section->name, {}});
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = (g_conf_line_t *)l->data;
            out.back().second.push_back({line->key, line->value});
        }
    }
    return out;
}

bool same_double(double a, double b) { return (isnan(a) && isnan(b)) || a == b; }

// The line a lookup finds: the first of the first section whose names match
// without regard to case (a file may hold a key twice, "a = 1" and "a = 2").
g_conf_line_t *first_match(g_conf_t *conf, const char *name, const char *key) {
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        if (strcasecmp(section->name, name) != 0) {
            continue;
        }
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = (g_conf_line_t *)l->data;
            if (strcasecmp(line->key, key) == 0) {
                return line;
            }
        }
        return NULL;
    }
    return NULL;
}

// How many lines of the section carry the key (a file may repeat one).
int count_matches(g_conf_t *conf, const char *name, const char *key) {
    int n = 0;
    g_conf_section_t *section = g_find_section(conf, name);
    for (g_list_t *l = section != NULL ? section->lines : NULL; l != NULL; l = l->next) {
        n += strcasecmp(((g_conf_line_t *)l->data)->key, key) == 0;
    }
    return n;
}

// Every typed reader gives what its conversion of the stored text gives.
void check_readers(g_conf_t *conf) {
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = first_match(conf, section->name, ((g_conf_line_t *)l->data)->key);
            FUZZ_CHECK(line != NULL);
            const char *v = line->value;
            const char *name = section->name;
            const char *key = line->key;
            const char *got = g_conf_read_string(conf, name, key, "<default>");
            if (v[0] == '\0') {
                FUZZ_CHECK(strcmp(got, "<default>") == 0);
                FUZZ_CHECK(g_conf_read_int(conf, name, key, -7) == -7);
                FUZZ_CHECK(g_conf_read_boolean(conf, name, key, 5) == 5);
                FUZZ_CHECK(g_conf_read_double(conf, name, key, 0.5) == 0.5);
                continue;
            }
            FUZZ_CHECK(got == v);
            FUZZ_CHECK(g_conf_read_int(conf, name, key, -7) == (int)strtol(v, NULL, 10));
            FUZZ_CHECK(g_conf_read_boolean(conf, name, key, 5) == (strcasecmp(v, "TRUE") == 0));
            FUZZ_CHECK(same_double(g_conf_read_double(conf, name, key, 0.5), strtod(v, NULL)));
            FUZZ_CHECK(same_double(g_conf_read_float(conf, name, key, 0.5f), (float)strtod(v, NULL)));
        }
    }
}

// Text without NUL bytes (C strings end there).
std::string text(fuzz::Input &in, size_t max) {
    std::string s = in.piece(max);
    for (char &c : s) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return s;
}

std::string trimmed(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) {
        b++;
    }
    while (e > b && isspace((unsigned char)s[e - 1])) {
        e--;
    }
    return s.substr(b, e - b);
}

int run(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    std::string section = text(in, 12);
    // Stored keys are trimmed, and a lookup compares with the stored key.
    std::string key = trimmed(text(in, 12));
    std::string value = text(in, 24);
    int kind = in.range(0, 4);
    int number = (int)in.u32();
    double real = (double)(int32_t)in.u32() / 64.0;
    std::string file = in.rest();

    const std::string path = fuzz::temp_dir() + "/fuzz.conf";
    FUZZ_CHECK(fuzz::write_file(path, file));
    g_conf_t *conf = g_conf_open(path.c_str());
    FUZZ_CHECK(conf != NULL);
    check_readers(conf);

    // A write that would not read back is refused.
    bool refused = section.find_first_of("]\n") != std::string::npos ||
                   key.find_first_of("=\n") != std::string::npos ||
                   (kind == 0 && value.find('\n') != std::string::npos);
    std::string before = g_conf_read_string(conf, section.c_str(), key.c_str(), "<default>");
    int lines_before = count_matches(conf, section.c_str(), key.c_str());
    std::string expect;
    switch (kind) {
    case 0:
        g_conf_write_string(conf, section.c_str(), key.c_str(), value.c_str());
        expect = trimmed(value);
        break;
    case 1:
        g_conf_write_int(conf, section.c_str(), key.c_str(), number);
        expect = std::to_string(number);
        break;
    case 2:
        g_conf_write_boolean(conf, section.c_str(), key.c_str(), number & 1);
        expect = number & 1 ? "TRUE" : "FALSE";
        break;
    case 3: {
        g_conf_write_double(conf, section.c_str(), key.c_str(), real);
        char shown[64];
        snprintf(shown, sizeof shown, "%g", real);
        expect = shown;
        break;
    }
    default:
        g_conf_remove_key(conf, section.c_str(), key.c_str());
        break;
    }
    std::string after = g_conf_read_string(conf, section.c_str(), key.c_str(), "<default>");
    if (kind == 4) {
        // The first line with the key goes; a repeated key shows its next line.
        FUZZ_CHECK(count_matches(conf, section.c_str(), key.c_str()) ==
                   (lines_before > 0 ? lines_before - 1 : 0));
        FUZZ_CHECK(lines_before > 1 || after == "<default>");
    } else if (refused) {
        FUZZ_CHECK(after == before);
    } else {
        // An empty value reads as the default.
        FUZZ_CHECK(after == (expect.empty() ? "<default>" : expect));
    }
    check_readers(conf);
    Entries written = entries_of(conf);
    g_conf_sync(conf);
    FUZZ_CHECK(g_conf_close(conf) == 0);

    // Whether or not the sync wrote anything, the file now holds what was kept.
    g_conf_t *again = g_conf_open(path.c_str());
    FUZZ_CHECK(again != NULL);
    FUZZ_CHECK(entries_of(again) == written);
    check_readers(again);
    g_conf_close(again);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_debug_set_level2(99); // the library's warnings would drown the fuzzer's output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return run(data, size); }
