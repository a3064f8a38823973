// Levelled log lines with an optional handler in place of standard error.
#include <stdio.h>
#include <string.h>

#include "basis.h"

namespace {

// Lines are cut to this many characters (the line feed included).
constexpr size_t kLineMax = 1591;
// g_print hands on at most this many characters.
constexpr size_t kPrintMax = 1019;

int current_level = G_LOG_WARNING;
g_log_handler_t log_handler = NULL;
void *log_handler_data = NULL;

// Only the base name: a build machine's directories say nothing on the box.
const char *base_name(const char *file) {
    if (file == NULL) {
        return "";
    }
    const char *slash = strrchr(file, '/');
    return slash != NULL ? slash + 1 : file;
}

int emit(const char *text) {
    if (log_handler != NULL) {
        return log_handler(text, log_handler_data);
    }
    return fputs(text, stderr);
}

} // namespace

extern "C" {

int g_logv(int level, const char *file, int line, const char *format, va_list args) {
    if (level < current_level) {
        return 1;
    }
    char message[kLineMax + 1];
    message[0] = '\0';
    if (format != NULL) {
        vsnprintf(message, sizeof(message), format, args);
    }

    char location[80] = "";
    if (level == 0 || (level >= 2 && level <= 4)) {
        if (snprintf(location, sizeof(location), "%s:%d: ", base_name(file), line) < 0) {
            location[0] = '\0';
        }
    }
    const char *tag = level == 3 ? "[WARNING] " : level == 4 ? "[CRITICAL] " : "";
    const char *separator = g_package_name[0] != '\0' ? ": " : "";

    char out[kLineMax + 1];
    // Longer lines are cut, the line feed with them.
    if (snprintf(out, sizeof(out), "%s%s%s%s%s%s", g_package_name, separator, location, tag,
                 message, log_handler == NULL ? "\n" : "") < 0) {
        return -1;
    }
    return emit(out);
}

int g_log(int level, const char *file, int line, const char *format, ...) {
    if (level < current_level) {
        return 1;
    }
    va_list args;
    va_start(args, format);
    int result = g_logv(level, file, line, format, args);
    va_end(args);
    return result;
}

void g_print(const char *format, ...) {
    char text[1024];
    text[0] = '\0';
    va_list args;
    va_start(args, format);
    if (format != NULL) {
        vsnprintf(text, sizeof(text), format, args);
    }
    va_end(args);
    text[kPrintMax] = '\0';
    emit(text);
}

void g_debug_set_level2(int level) {
    current_level = level;
}

int g_debug_get_level(void) {
    return current_level;
}

void g_debug_set_handler(g_log_handler_t handler, void *data) {
    log_handler = handler;
    log_handler_data = data;
}

void g_debug_init(void) {
    static const char *const markers[] = {"/tmp/ss_debug", "/tmp/ss_message", "/tmp/ss_information",
                                          "/tmp/ss_warning", "/tmp/ss_error"};
    int level = 99;
    for (int i = 0; i < 5; i++) {
        if (g_file_exist(markers[i])) {
            level = i;
            break;
        }
    }
    current_level = level;
    g_print("[%s]: USING DEBUGLEVEL : %d\n", "g_debug_init", level);
}

void g_debug_set_level(void) {}

void test_out(void) {}

} // extern "C"
