/*
 * Formats log lines: QVlogLine joins the prefix and the formatted message, cut to 1023 characters,
 * into one text for standard error, and QVlogColour writes a coloured line with the pid to
 * standard output and flushes it.
 */
#include "QVLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void QVlogLine(const char* file, const char* func, int line, int raw, const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    size_t length = strlen(message);
    // An empty message still gets a line feed; a raw one never does.
    const char* end = (raw || (length && message[length - 1] == '\n')) ? "" : "\n";
    // The whole line in one call keeps the lines of several threads apart.
    char text[1200];
    snprintf(text, sizeof text, "[%-30s | %-20s | %d] %s%s", file, func, line, message, end);
    fputs(text, stderr);
}

void QVlogColour(int colour, const char* file, const char* func, int line, const char* message)
{
    fprintf(stdout, "\033[0;%dm[PID : %5d %-30s | %-20s | %-4d] %s\033[0m\n", colour, (int)getpid(), file, func,
            line, message);
    fflush(stdout);
}
