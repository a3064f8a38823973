// INI-style configuration files: typed lookups, changes with callbacks and
// write-back of the whole file on request.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "basis.h"

namespace {

// A copy with both ends trimmed, or NULL if the copy fails.
char *trimmed_copy(const char *text) {
    char *copy = g_strdup(text);
    return copy != NULL ? g_strchug(g_strchomp(copy)) : NULL;
}

void free_line(g_conf_line_t *line) {
    free(line->key);
    free(line->value);
    free(line);
}

void free_section(g_conf_section_t *section) {
    for (g_list_t *node = section->lines; node != NULL; node = node->next) {
        free_line((g_conf_line_t *)node->data);
    }
    g_list_free(section->lines);
    free(section->name);
    free(section);
}

// Whether an entry, written back, would read again as something else: a line
// feed splits a line, '=' in a key moves text into the value, ']' ends a
// section name early.
bool breaks_syntax(const char *section, const char *key, const char *value) {
    if (section != NULL && strpbrk(section, "]\n") != NULL) {
        return true;
    }
    if (key != NULL && strpbrk(key, "=\n") != NULL) {
        return true;
    }
    // A value may hold '=', since reading splits a line at its first '='.
    return value != NULL && strchr(value, '\n') != NULL;
}

// A key starting with '[' or '#' would read back as a section or comment line
// (files hold such keys in indented lines: "  # a = b" is a key line); written
// back it gets one blank in front, which reading trims again. So does a key
// that an earlier line of its section already holds (a file may hold
// "a = 1" and "a = 2"; lookups find the first): written plainly, reading
// would fold the second into the first and the lookups would then give 2.
bool key_needs_blank(const g_list_t *lines, const g_list_t *at) {
    const char *key = ((const g_conf_line_t *)at->data)->key;
    if (key[0] == '[' || key[0] == '#') {
        return true;
    }
    // Only lines before at count, so the first of several equal keys is written plainly and each
    // later one with a blank: "A=1" then "a=2" write as "A=1" and " a=2". Read back,
    // g_conf_set_line compares " a" untrimmed, finds no match and keeps a second line.
    for (const g_list_t *l = lines; l != at; l = l->next) {
        if (strcasecmp(((const g_conf_line_t *)l->data)->key, key) == 0) {
            return true;
        }
    }
    return false;
}

// One line of a file as read, given the section current before it; returns
// the section current after it.
g_conf_section_t *parse_line(g_conf_t *conf, g_conf_section_t *current, char *text) {
    // A section line needs '[' in the first column; text after ']' is dropped, a line without ']'
    // changes nothing, and a name already present, in any case, selects that section again.
    if (text[0] == '[') {
        char *end = strchr(text + 1, ']');
        if (end == NULL) {
            return current;
        }
        *end = '\0';
        return g_conf_get_section(conf, text + 1);
    }
    // '#' starts a comment only in the first column; key lines before any section are dropped.
    if (text[0] == '#' || current == NULL) {
        return current;
    }
    // The split is at the first '=': "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // dropped. Loading this way neither sets changed nor runs callbacks.
    char *equal = strchr(text, '=');
    if (equal != NULL) {
        *equal = '\0';
        g_conf_set_line(current, text, equal + 1);
    }
    return current;
}

// The file's text as written back: only sections that hold lines.
char *compose_text(g_conf_t *conf, size_t *length) {
    size_t size = 1;
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        size += strlen(section->name) + 4;
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = (g_conf_line_t *)l->data;
            size += strlen(line->key) + strlen(line->value) + 3;
        }
    }
    char *text = (char *)malloc(size);
    if (text == NULL) {
        return NULL;
    }
    char *out = text;
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        // Sections without lines are left out, so one made by g_conf_get_section alone never
        // reaches the file.
        if (section->lines == NULL) {
            continue;
        }
        out += sprintf(out, "[%s]\n", section->name);
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = (g_conf_line_t *)l->data;
            out += sprintf(out, "%s%s=%s\n", key_needs_blank(section->lines, l) ? " " : "", line->key,
                           line->value);
        }
        *out++ = '\n';
    }
    *out = '\0';
    *length = (size_t)(out - text);
    return text;
}

// Entries read from a file can't trip this, as lines end at line feeds, keys at the first '=' and
// names at the first ']'; it catches entries added through g_conf_get_section or g_conf_set_line
// directly, and one of them stops the whole write.
bool conf_breaks_syntax(g_conf_t *conf) {
    for (g_list_t *s = conf->sections; s != NULL; s = s->next) {
        g_conf_section_t *section = (g_conf_section_t *)s->data;
        for (g_list_t *l = section->lines; l != NULL; l = l->next) {
            g_conf_line_t *line = (g_conf_line_t *)l->data;
            if (breaks_syntax(section->name, line->key, line->value)) {
                g_log_error("can't write '%s'->'%s' to '%s': it would not read back.",
                            section->name, line->key, conf->path);
                return true;
            }
        }
    }
    return false;
}

// which 0 gives the file in the working directory, 1 the one under /etc; each path is composed
// once and kept, cut at 63 characters.
const char *default_path(int which) {
    static char paths[2][64];
    static bool composed[2];
    if (!composed[which]) {
        snprintf(paths[which], sizeof(paths[which]), which == 0 ? "./%s.conf" : "/etc/%s.conf",
                 g_package_name);
        composed[which] = true;
    }
    return paths[which];
}

} // namespace

extern "C" {

// Reads no file; changed starts at 0, so nothing is written back until a value changes.
g_conf_t *g_conf_new(const char *path) {
    G_CHECK_ARG(path != NULL, NULL);
    g_conf_t *conf = (g_conf_t *)calloc(1, sizeof(g_conf_t));
    if (conf == NULL) {
        return NULL;
    }
    conf->path = g_strdup(path);
    conf->mutex = g_thread_mutex_new();
    conf->callbacks = g_hash_new(8, g_hash_str, g_hash_str_equal, g_conf_callback_destroy);
    return conf;
}

g_conf_t *g_conf_load(const char *path) {
    G_CHECK_ARG(path != NULL, NULL);
    g_file_t *file = g_file_open(path, G_FILE_READ);
    if (file == NULL) {
        g_log_warning("can't open file '%s'.", path);
        return NULL;
    }
    // The read lock is held from before the size is taken until the text is read.
    if (g_file_lock_read(file) != 0) {
        g_log_warning("can't read lock for '%s.", path);
        g_file_close(file);
        return NULL;
    }
    struct stat st;
    char *text = NULL;
    // Files of 2^31 bytes or more are refused; an empty file skips the read and gives a conf with
    // no sections, while a short read fails the load.
    if (fstat(file->fd, &st) == 0 && st.st_size < ((int64_t)1 << 31)) {
        text = (char *)malloc((size_t)st.st_size + 1);
    }
    if (text == NULL || (st.st_size > 0 && g_file_read(file, text, st.st_size) != st.st_size)) {
        g_log_warning("can't read file '%s'.", path);
        free(text);
        g_file_unlock(file);
        g_file_close(file);
        return NULL;
    }
    g_file_unlock(file);
    g_file_close(file);
    text[st.st_size] = '\0';
    char **pieces = g_strsplit(text, "\n", 0);
    free(text);

    // Parsing works on the copy in memory, after the file is unlocked and closed.
    g_conf_t *conf = g_conf_new(path);
    g_conf_section_t *current = NULL;
    for (char **piece = pieces; piece != NULL && *piece != NULL; piece++) {
        current = parse_line(conf, current, *piece);
    }
    if (pieces != NULL) {
        g_strfreev(pieces);
    }
    return conf;
}

g_conf_t *g_conf_open(const char *path) {
    g_conf_t *conf = NULL;
    const char *tried = path;
    // A given path that doesn't exist gives an empty conf for it, created on first write-back; one
    // that exists but can't be read gives NULL. Without a path the local file is tried first, the
    // /etc one when it is missing or fails.
    if (path != NULL) {
        if (!g_file_exist(path)) {
            g_log_message("create new confing file - '%s'", path);
            conf = g_conf_new(path);
        } else {
            conf = g_conf_load(path);
        }
    } else {
        tried = default_path(0);
        if (g_file_exist(tried)) {
            conf = g_conf_load(tried);
        }
        if (conf == NULL) {
            tried = default_path(1);
            conf = g_conf_load(tried);
        }
    }
    if (conf == NULL) {
        g_log_warning("can't load config file '%s'.", tried);
        return NULL;
    }
    g_log_debug("g_conf's file name = %s", conf->path);
    return conf;
}

int g_conf_write_file(g_conf_t *conf) {
    G_CHECK_ARG(conf != NULL, -1);
    if (conf_breaks_syntax(conf)) {
        return -1;
    }
    // The whole text first, so that a failure leaves the file as it was.
    size_t length = 0;
    char *text = compose_text(conf, &length);
    if (text == NULL) {
        return -1;
    }
    // Without O_TRUNC the old content stays until the write lock is held and every byte is
    // written.
    int fd = open(conf->path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        g_log_warning("can't create config file '%s'.", conf->path);
        free(text);
        return -1;
    }
    // Wraps the descriptor so the g_file lock, write and truncate helpers can take it.
    g_file_t file = {fd};
    if (g_file_lock_write(&file) != 0) {
        g_log_warning("can't lock write for '%s'.", conf->path);
        close(fd);
        free(text);
        return -1;
    }
    int result = 0;
    // g_file_write may write less than asked; the loop goes on from where it stopped and gives up
    // on a return of 0 or less.
    for (size_t done = 0; done < length;) {
        int64_t written = g_file_write(&file, text + done, (int64_t)(length - done));
        if (written <= 0) {
            g_log_warning("failed to write file '%s'.", conf->path);
            result = -1;
            break;
        }
        done += (size_t)written;
    }
    if (result == 0 && g_file_truncate(&file) != 0) {
        g_log_warning("failed to write file '%s'.", conf->path);
        result = -1;
    }
    g_file_unlock(&file);
    close(fd);
    free(text);
    return result;
}

void g_conf_sync(g_conf_t *conf) {
    G_CHECK_ARG_VOID(conf != NULL);
    // A failed write-back keeps the flag: the changes are still unsaved.
    if (conf->changed && g_conf_write_file(conf) == 0) {
        conf->changed = 0;
    }
}

// Writes back if changed, ignoring the result, then frees everything; always returns 0.
int g_conf_close(g_conf_t *conf) {
    G_CHECK_ARG(conf != NULL, -1);
    if (conf->changed) {
        g_conf_write_file(conf);
    }
    for (g_list_t *node = conf->sections; node != NULL; node = node->next) {
        free_section((g_conf_section_t *)node->data);
    }
    g_list_free(conf->sections);
    free(conf->path);
    g_thread_mutex_free(conf->mutex);
    g_hash_free(conf->callbacks);
    free(conf);
    return 0;
}

// Names compare case-insensitively; the first match wins.
g_conf_section_t *g_find_section(g_conf_t *conf, const char *name) {
    G_CHECK_ARG(conf != NULL, NULL);
    G_CHECK_ARG(name != NULL, NULL);
    for (g_list_t *node = conf->sections; node != NULL; node = node->next) {
        g_conf_section_t *section = (g_conf_section_t *)node->data;
        if (strcasecmp(section->name, name) == 0) {
            return section;
        }
    }
    return NULL;
}

g_conf_line_t *g_find_line(g_conf_section_t *section, const char *key) {
    G_CHECK_ARG(section != NULL, NULL);
    G_CHECK_ARG(key != NULL, NULL);
    for (g_list_t *node = section->lines; node != NULL; node = node->next) {
        g_conf_line_t *line = (g_conf_line_t *)node->data;
        if (strcasecmp(line->key, key) == 0) {
            return line;
        }
    }
    return NULL;
}

// New sections go at the end, so a write-back places them after those read from the file.
g_conf_section_t *g_conf_get_section(g_conf_t *conf, const char *name) {
    g_conf_section_t *section = g_find_section(conf, name);
    if (section != NULL || conf == NULL || name == NULL) {
        return section;
    }
    section = (g_conf_section_t *)calloc(1, sizeof(g_conf_section_t));
    if (section == NULL) {
        return NULL;
    }
    section->name = g_strdup(name);
    conf->sections = g_list_append(conf->sections, section);
    return section;
}

// An existing key, matched case-insensitively and untrimmed, keeps its spelling and place and gets
// the new trimmed value; a new key is appended.
g_conf_line_t *g_conf_set_line(g_conf_section_t *section, const char *key, const char *value) {
    G_CHECK_ARG(section != NULL, NULL);
    G_CHECK_ARG(key != NULL, NULL);
    G_CHECK_ARG(value != NULL, NULL);
    g_conf_line_t *line = g_find_line(section, key);
    if (line != NULL) {
        free(line->value);
        line->value = trimmed_copy(value);
        return line;
    }
    line = (g_conf_line_t *)calloc(1, sizeof(g_conf_line_t));
    if (line == NULL) {
        return NULL;
    }
    line->key = trimmed_copy(key);
    line->value = trimmed_copy(value);
    section->lines = g_list_append(section->lines, line);
    return line;
}

// A NULL conf gives def without a log. The pointer returned is the stored value, valid until that
// key is rewritten or removed or the conf closed; an empty value counts as absent.
const char *g_conf_read_string(g_conf_t *conf, const char *section, const char *key,
                               const char *def) {
    if (conf == NULL) {
        return def;
    }
    G_CHECK_ARG(section != NULL, def);
    G_CHECK_ARG(key != NULL, def);
    const char *value = NULL;
    g_thread_mutex_lock(conf->mutex);
    g_conf_section_t *found = g_find_section(conf, section);
    g_conf_line_t *line = found != NULL ? g_find_line(found, key) : NULL;
    if (line != NULL) {
        value = line->value;
    }
    g_thread_mutex_unlock(conf->mutex);
    return value != NULL && value[0] != '\0' ? value : def;
}

int g_conf_read_int(g_conf_t *conf, const char *section, const char *key, int def) {
    const char *value = g_conf_read_string(conf, section, key, NULL);
    // strtol in base 10 with no error check: "12abc" gives 12 and "abc" 0; only an absent or empty
    // value gives def.
    return value != NULL ? (int)strtol(value, NULL, 10) : def;
}

int g_conf_read_boolean(g_conf_t *conf, const char *section, const char *key, int def) {
    const char *value = g_conf_read_string(conf, section, key, NULL);
    // Only "TRUE", in any case, is 1: "yes" or "1" give 0.
    return value != NULL ? (strcasecmp(value, "TRUE") == 0 ? 1 : 0) : def;
}

float g_conf_read_float(g_conf_t *conf, const char *section, const char *key, float def) {
    const char *value = g_conf_read_string(conf, section, key, NULL);
    return value != NULL ? (float)strtod(value, NULL) : def;
}

double g_conf_read_double(g_conf_t *conf, const char *section, const char *key, double def) {
    const char *value = g_conf_read_string(conf, section, key, NULL);
    return value != NULL ? strtod(value, NULL) : def;
}

void g_conf_write_string(g_conf_t *conf, const char *section, const char *key, const char *value) {
    G_CHECK_ARG_VOID(conf != NULL);
    G_CHECK_ARG_VOID(section != NULL);
    G_CHECK_ARG_VOID(key != NULL);
    G_CHECK_ARG_VOID(value != NULL);
    // Checked before anything changes, so such a value is refused and logged.
    if (breaks_syntax(section, key, value)) {
        g_log_error("can't write '%s'->'%s': it would not read back.", section, key);
        return;
    }
    // An absent key reads as "", so writing "" to it does nothing; an equal value neither sets
    // changed nor notifies.
    if (strcmp(g_conf_read_string(conf, section, key, ""), value) == 0) {
        return;
    }
    g_thread_mutex_lock(conf->mutex);
    g_conf_section_t *found = g_conf_get_section(conf, section);
    if (found != NULL) {
        g_conf_set_line(found, key, value);
    }
    g_thread_mutex_unlock(conf->mutex);
    // Callbacks run after the mutex is released and get section, key and value as passed here.
    conf->changed = 1;
    g_conf_notify(conf, section, key, value);
}

void g_conf_write_int(g_conf_t *conf, const char *section, const char *key, int value) {
    char *text = g_strdup_printf("%d", value);
    g_conf_write_string(conf, section, key, text);
    free(text);
}

void g_conf_write_boolean(g_conf_t *conf, const char *section, const char *key, int value) {
    g_conf_write_string(conf, section, key, value ? "TRUE" : "FALSE");
}

void g_conf_write_float(g_conf_t *conf, const char *section, const char *key, float value) {
    g_conf_write_double(conf, section, key, (double)value);
}

void g_conf_write_double(g_conf_t *conf, const char *section, const char *key, double value) {
    // %g keeps six significant digits: 3.14159265 is stored as "3.14159".
    char *text = g_strdup_printf("%g", value);
    g_conf_write_string(conf, section, key, text);
    free(text);
}

// Removes the first matching line only; changed is set but no callback runs, here as in
// g_conf_remove_section.
void g_conf_remove_key(g_conf_t *conf, const char *section, const char *key) {
    G_CHECK_ARG_VOID(conf != NULL);
    G_CHECK_ARG_VOID(section != NULL);
    G_CHECK_ARG_VOID(key != NULL);
    g_thread_mutex_lock(conf->mutex);
    g_conf_section_t *found = g_find_section(conf, section);
    g_conf_line_t *line = found != NULL ? g_find_line(found, key) : NULL;
    if (line != NULL) {
        found->lines = g_list_remove(found->lines, line);
        free_line(line);
        conf->changed = 1;
    }
    g_thread_mutex_unlock(conf->mutex);
}

void g_conf_remove_section(g_conf_t *conf, const char *section) {
    G_CHECK_ARG_VOID(conf != NULL);
    G_CHECK_ARG_VOID(section != NULL);
    g_thread_mutex_lock(conf->mutex);
    g_conf_section_t *found = g_find_section(conf, section);
    if (found != NULL) {
        conf->sections = g_list_remove(conf->sections, found);
        free_section(found);
        conf->changed = 1;
    }
    g_thread_mutex_unlock(conf->mutex);
}

// "net" and "port" give "net.port", the name callbacks are stored and looked up under.
char *g_conf_make_key(const char *section, const char *key) {
    G_CHECK_ARG(section != NULL, NULL);
    G_CHECK_ARG(key != NULL, NULL);
    return g_strdup_printf("%s.%s", section, key);
}

int g_conf_register_callback(g_conf_t *conf, const char *section, const char *key,
                             g_callback_func_t func, void *data) {
    G_CHECK_ARG(conf != NULL, -1);
    G_CHECK_ARG(section != NULL, -1);
    G_CHECK_ARG(key != NULL, -1);
    G_CHECK_ARG(func != NULL, -1);
    // Once inserted, the hash keeps name as its key and frees it through g_conf_callback_destroy;
    // in every other case it is freed here.
    char *name = g_conf_make_key(section, key);
    g_callback_t *list = name != NULL ? (g_callback_t *)g_hash_find(conf->callbacks, name) : NULL;
    if (list != NULL) {
        free(name);
    } else if (name != NULL) {
        list = g_callback_new();
        if (list != NULL && g_hash_insert(conf->callbacks, name, list) != 0) {
            g_callback_free(list);
            list = NULL;
        }
        if (list == NULL) {
            free(name);
        }
    }
    // All get priority 0, so a key's callbacks run in the order they were registered.
    if (list == NULL || g_callback_add(list, func, data, 0) != 0) {
        g_log_warning("can't register callback for '%s'->'%s'.", section, key);
        return -1;
    }
    return 0;
}

int g_conf_notify(g_conf_t *conf, const char *section, const char *key, const char *value) {
    G_CHECK_ARG(conf != NULL, -1);
    char *name = g_conf_make_key(section, key);
    if (name == NULL) {
        return -1;
    }
    g_callback_t *list = (g_callback_t *)g_hash_find(conf->callbacks, name);
    free(name);
    if (list == NULL) {
        return 0;
    }
    // The change points at the caller's strings and lives only during the call; a callback
    // returning nonzero makes the result -1.
    g_conf_change_t change = {section, key, value};
    return g_callback_execute(list, &change);
}

// Destroy function of conf->callbacks: frees the name string and its list.
void g_conf_callback_destroy(void *key, void *value) {
    free(key);
    if (value != NULL) {
        g_callback_free((g_callback_t *)value);
    }
}

} // extern "C"
