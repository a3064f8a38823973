/*
 * Log lines of the graphics library.
 *
 * Standard error, prefixed "[file | function | line] ". The file is the
 * source file's base name (or the path a file sets in QV_LOG_SOURCE before
 * including this header), never a build machine's path.
 */
#ifndef QVLOG_H
#define QVLOG_H

#ifndef QV_LOG_SOURCE
#if defined(__FILE_NAME__)
#define QV_LOG_SOURCE __FILE_NAME__
#else
#define QV_LOG_SOURCE __FILE__
#endif
#endif

#if defined(__GNUC__)
#define QV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QV_PRINTF_FORMAT(fmt, args)
#endif

/* Writes the prefix and the message; adds a line feed when the message has
 * none, unless raw is set (a few messages deliberately continue a line). */
void QVlogLine(const char* file, const char* func, int line, int raw, const char* format, ...)
    QV_PRINTF_FORMAT(5, 6);

/* The display set-up's own form: standard output, coloured, with the pid. */
void QVlogColour(int colour, const char* file, const char* func, int line, const char* message);

#define QVLOG(...) QVlogLine(QV_LOG_SOURCE, __func__, __LINE__, 0, __VA_ARGS__)
#define QVLOG_RAW(...) QVlogLine(QV_LOG_SOURCE, __func__, __LINE__, 1, __VA_ARGS__)
#define QVLOG_COLOUR(colour, message) QVlogColour((colour), QV_LOG_SOURCE, __func__, __LINE__, (message))

#endif /* QVLOG_H */
