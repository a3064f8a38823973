// String functions and the printf length walker.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basis.h"

extern "C" {

char *g_strdup(const char *str) {
    G_CHECK_ARG(str != NULL, NULL);
    // The size includes the terminating NUL, so one memcpy copies the string together with its
    // end.
    size_t size = strlen(str) + 1;
    char *copy = (char *)malloc(size);
    if (copy == NULL) {
        g_log_warning("failed to allocate %u bytes.", (unsigned)size);
        return NULL;
    }
    memcpy(copy, str, size);
    return copy;
}

char *g_strchug(char *str) {
    G_CHECK_ARG(str != NULL, NULL);
    char *start = str;
    // The cast to unsigned char keeps isspace defined for bytes above 127 where char is signed.
    while (*start != '\0' && isspace((unsigned char)*start)) {
        start++;
    }
    // Moves the rest down in place, NUL included, so str keeps its address: "  a" becomes "a".
    memmove(str, start, strlen(start) + 1);
    return str;
}

char *g_strchomp(char *str) {
    G_CHECK_ARG(str != NULL, NULL);
    size_t len = strlen(str);
    // Trims in place by writing NULs from the end; an all-space string ends up empty.
    while (len > 0 && isspace((unsigned char)str[len - 1])) {
        str[--len] = '\0';
    }
    return str;
}

char **g_strsplit(const char *str, const char *delim, int max_tokens) {
    G_CHECK_ARG(str != NULL, NULL);
    G_CHECK_ARG(delim != NULL, NULL);
    G_CHECK_ARG(delim[0] != '\0', NULL);

    // Count the pieces first so the array is allocated once.
    size_t delim_len = strlen(delim);
    // A max_tokens below 1 means no limit; otherwise there are at most max_tokens pieces, the last
    // keeping the rest unsplit. With "a,b,c", "," and 2, limit is 1, the count stops at 2, and the
    // pieces are "a" and "b,c".
    size_t limit = max_tokens < 1 ? (size_t)-1 : (size_t)max_tokens - 1;
    size_t pieces = 0;
    // An empty string gives zero pieces, so the result holds only the NULL terminator; a trailing
    // delimiter yields a final empty piece.
    if (*str != '\0') {
        const char *p = str;
        const char *hit;
        pieces = 1;
        while (pieces - 1 < limit && (hit = strstr(p, delim)) != NULL) {
            pieces++;
            p = hit + delim_len;
        }
    }
    // calloc leaves every slot NULL, so the array is terminated and g_strfreev on a partly filled
    // array frees only the pieces made.
    char **array = (char **)calloc(pieces + 1, sizeof(char *));
    if (array == NULL) {
        return NULL;
    }
    const char *p = str;
    for (size_t i = 0; i < pieces; i++) {
        // The last piece does not search, so it takes everything left, delimiters included.
        const char *hit = i + 1 < pieces ? strstr(p, delim) : NULL;
        size_t len = hit != NULL ? (size_t)(hit - p) : strlen(p);
        array[i] = (char *)malloc(len + 1);
        if (array[i] == NULL) {
            g_strfreev(array);
            return NULL;
        }
        memcpy(array[i], p, len);
        array[i][len] = '\0';
        p = hit != NULL ? hit + delim_len : p + len;
    }
    return array;
}

// The array must end with a NULL entry; each string is freed, then the array.
void g_strfreev(char **str_array) {
    G_CHECK_ARG_VOID(str_array != NULL);
    for (char **p = str_array; *p != NULL; p++) {
        free(*p);
    }
    free(str_array);
}

char *g_strdup_vprintf(const char *format, va_list args) {
    G_CHECK_ARG(format != NULL, NULL);
    // The exact size from the C library itself: a walk of the format cannot
    // know every conversion.
    va_list copy;
    // vsnprintf consumes the va_list it is given, so the sizing pass uses a copy and args stays
    // unread for the second call.
    va_copy(copy, args);
    int len = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    if (len < 0) {
        return NULL;
    }
    // len excludes the NUL, hence the extra byte in both the allocation and the size passed to
    // vsnprintf.
    char *str = (char *)g_malloc0((unsigned)len + 1);
    if (str != NULL) {
        vsnprintf(str, (size_t)len + 1, format, args);
    }
    return str;
}

char *g_strdup_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *str = g_strdup_vprintf(format, args);
    va_end(args);
    return str;
}

int g_str_has_prefix(const char *str, const char *prefix) {
    G_CHECK_ARG(str != NULL, 0);
    G_CHECK_ARG(prefix != NULL, 0);
    // Compares only strlen(prefix) bytes, so an empty prefix matches any string.
    return strncmp(str, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int g_str_has_suffix(const char *str, const char *suffix) {
    G_CHECK_ARG(str != NULL, 0);
    G_CHECK_ARG(suffix != NULL, 0);
    size_t len = strlen(str);
    size_t suffix_len = strlen(suffix);
    // Without this check str + len - suffix_len would point before str.
    if (suffix_len > len) {
        return 0;
    }
    return strcmp(str + len - suffix_len, suffix) == 0 ? 1 : 0;
}

// Removes only ' ' characters in place, not tabs or other whitespace; "a b  c" becomes "abc" and 3
// is returned.
int g_strpack(char *str) {
    G_CHECK_ARG(str != NULL, 0);
    char *out = str;
    int removed = 0;
    for (const char *in = str; *in != '\0'; in++) {
        if (*in == ' ') {
            removed++;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return removed;
}

char *g_strncpy(char *dst, const char *src, unsigned n) {
    G_CHECK_ARG(dst != NULL, NULL);
    // A NULL src leaves dst untouched and returns it.
    G_CHECK_ARG(src != NULL, dst);
    strncpy(dst, src, n);
    // strncpy leaves dst unterminated when src has n or more characters, so dst must hold n + 1
    // bytes for this NUL.
    dst[n] = '\0';
    return dst;
}

// An upper bound of what printf makes of format and args, found by walking the
// format. g_strdup_vprintf no longer relies on it; it stays for callers that
// want a bound without formatting.
size_t g_printf_length_bound(const char *format, int warn, va_list args) {
    // With no format the bound is 1, room for the NUL alone.
    if (format == NULL) {
        return 1;
    }
    va_list ap;
    // The walk consumes arguments as the conversions need them; the copy leaves the caller's args
    // where they were.
    va_copy(ap, args);
    // Starts at 1 for the terminating NUL; each ordinary character adds 1.
    size_t bound = 1;
    const char *p = format;
    while (*p != '\0') {
        if (*p++ != '%') {
            bound++;
            continue;
        }
        size_t min_width = 0, precision = 0, conv_len = 0;
        bool prec_seen = false, alternate = false, left = false, space = false, plus = false;
        bool grouping = false, possible_sign = false;
        bool mod_long = false, mod_extra_long = false, seen_l = false;
        bool done = false, ended = false;
        const char *start = p;
        // Reads flags, width, precision and length modifiers until a conversion sets conv_len or
        // ends the spec with done; %n only sets done.
        while (!done && conv_len == 0) {
            char c = *p;
            if (c == '\0') {
                // A conversion cut off by the end: count what follows the
                // '%', the terminating NUL included, and stop.
                bound += (size_t)(p - start) + 1;
                ended = true;
                break;
            }
            p++;
            switch (c) {
            case '#':
                alternate = true;
                break;
            case '0':
                break; // zero padding changes no length
            case '-':
                left = true;
                break;
            case ' ':
                space = true;
                break;
            case '+':
                plus = true;
                break;
            case '\'':
                grouping = true;
                break;
            case '.':
                prec_seen = true;
                break;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                size_t n = (size_t)(c - '0');
                while (*p >= '0' && *p <= '9') {
                    n = n * 10 + (size_t)(*p++ - '0');
                }
                // Repeated digit runs keep the largest value, for width and precision alike.
                if (prec_seen) {
                    precision = n > precision ? n : precision;
                } else {
                    min_width = n > min_width ? n : min_width;
                }
                break;
            }
            case '*': {
                int v = va_arg(ap, int);
                if (prec_seen) {
                    if (v >= 0 && (size_t)v > precision) {
                        precision = (size_t)v;
                    }
                } else {
                    size_t n = (size_t)v;
                    // A negative * width means left adjustment with its absolute value; a negative
                    // * precision is ignored.
                    if (v < 0) {
                        left = true;
                        n = (size_t)0 - n;
                    }
                    min_width = n > min_width ? n : min_width;
                }
                break;
            }
            case 'h':
                break;
            case 'l':
                if (seen_l) {
                    mod_extra_long = true;
                }
                seen_l = true;
                mod_long = true;
                break;
            case 'L':
            case 'q':
                mod_long = mod_extra_long = true;
                break;
            case 'z':
            case 'Z':
            case 't':
            case 'j':
                break;
            case '%':
                conv_len += 1;
                break;
            // The fallthrough chain sums the counts: x and X give 10, u 14, d and i 15, o and the
            // long forms D, I, O, U 17. So %d gets 15, and 16 once the sign is added below.
            case 'D':
            case 'I':
            case 'O':
            case 'U':
                mod_long = true;
                [[fallthrough]];
            case 'o':
                conv_len += 2;
                [[fallthrough]];
            case 'd':
            case 'i':
                conv_len += 1;
                [[fallthrough]];
            case 'u':
                conv_len += 4;
                [[fallthrough]];
            case 'x':
            case 'X':
                conv_len += 10;
                possible_sign = true;
                // ll, L or q doubles the count and takes a long long from the list: %lld gives 30,
                // then 31 with the sign.
                if (mod_extra_long) {
                    conv_len *= 2;
                    (void)va_arg(ap, long long);
                } else {
                    (void)va_arg(ap, int);
                }
                break;
            case 'a':
            case 'A':
                conv_len += 2;
                [[fallthrough]];
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                possible_sign = true;
                // Floating conversions reserve the larger of the precision and 24, plus 8; %a and
                // %A have 2 more from above.
                conv_len += (precision > 24 ? precision : 24) + 8;
                if (mod_extra_long && warn) {
                    g_log_warning("(): unable to handle long double, collecting double only");
                }
                double d = va_arg(ap, double);
                if (c == 'f') {
                    uint64_t bits;
                    memcpy(&bits, &d, sizeof(bits));
                    // The 11 exponent bits of the IEEE double; 0 (zero and subnormals) and 2047
                    // (infinities and NaN) add no digits.
                    int exponent = (int)((bits >> 52) & 0x7ff);
                    if (exponent >= 1 && exponent <= 2046) {
                        // Unbiased exponent times log10(2), plus one, estimates the digits before
                        // the point, small magnitudes counting by absolute value: 1e6 has exponent
                        // 19, giving 6.7, so 6 is added. For 1.0 it is 1, and %f totals 24 + 8 + 1
                        // + 2 = 35, then 36 with the sign.
                        double digits = (exponent - 1023) * 0.3010299956639812 + 1;
                        conv_len += (size_t)(digits < 0 ? -digits : digits);
                    }
                }
                conv_len += 2;
                // Grouping separators are covered by doubling the whole count.
                if (grouping) {
                    conv_len *= 2;
                }
                break;
            }
            case 'C':
                mod_long = true;
                [[fallthrough]];
            case 'c':
                // A wide character is given 16 and a plain one 1; either way an int is taken from
                // the list.
                conv_len += mod_long ? 16 : 1;
                (void)va_arg(ap, int);
                break;
            case 'S':
                mod_long = true;
                [[fallthrough]];
            case 's': {
                const char *s = va_arg(ap, const char *);
                // A NULL string is counted as 8; with a precision, the precision is counted
                // instead of the string's length.
                conv_len += s == NULL ? 8 : prec_seen ? precision : strlen(s);
                done = true;
                if (mod_long) {
                    if (warn) {
                        g_log_warning("(): unable to handle wide char strings");
                    }
                    // Wide strings are not measured; a flat 1024 is added instead.
                    bound += 1024;
                }
                break;
            }
            case 'p':
            case 'P':
                // 10 for the address, and through alternate 2 more for a prefix.
                conv_len += 10;
                alternate = true;
                done = true;
                (void)va_arg(ap, void *);
                break;
            case 'n':
                done = true;
                (void)va_arg(ap, void *);
                break;
            case 'm':
                // %m takes no argument; 256 is reserved for the error message it prints.
                conv_len += 256;
                break;
            case '$':
                if (warn) {
                    g_log_warning("unable to handle positional parameters(%%n$)");
                }
                // Positional specs are not followed; 1024 is added and the spec ends.
                bound += 1024;
                done = true;
                break;
            default:
                if (warn) {
                    g_log_warning("(): unable to handle `%c' while parsing format", c);
                }
                break;
            }
        }
        // The cut-off conversion already counted the rest of the format, so the outer walk ends
        // too.
        if (ended) {
            break;
        }
        (void)left;
        // The field takes the largest of conversion size, precision and width, then 2 for an
        // alternate prefix and 1 for a sign.
        if (precision > conv_len) {
            conv_len = precision;
        }
        if (min_width > conv_len) {
            conv_len = min_width;
        }
        if (alternate) {
            conv_len += 2;
        }
        if (space || plus || possible_sign) {
            conv_len += 1;
        }
        bound += conv_len;
    }
    va_end(ap);
    return bound;
}

size_t g_vprintf_length(const char *format, va_list args) {
    // The same bound, with warnings on for conversions the walk cannot size.
    return g_printf_length_bound(format, 1, args);
}

} // extern "C"
