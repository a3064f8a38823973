/*
 * libbasis: the base utility library.
 *
 * Configuration files, levelled logging and the package name, checked memory
 * and string functions, files, file locks and file maps, lists, hash tables,
 * callback lists and the module registry, thread, mutex and event wrappers,
 * the one timer thread, single-block DES and base64, URL streams over files
 * and HTTP; queues and ring buffers, directories, system figures and periodic
 * timeouts. Every function and variable here has C linkage so that any
 * program can resolve it by name.
 *
 * Status values: 0 for success and -1 (or NULL) for failure unless a function
 * says otherwise (the graphics library answers 6 and 9 instead, QVGfx.h).
 * Plain heap blocks a function returns (strings, g_malloc) belong to the
 * caller, who frees them with free(); an object made by a _new, _open or
 * _map function (list, hash table, mutex, file, configuration, URL stream,
 * file map, ...) or a g_dir_list array goes back through its own _free,
 * _close, _unmap or g_dir_list_free, never free(). A misused argument (NULL
 * pointer, zero size) is reported with a level-4 line "'<condition>'
 * FAILED." and the failure value; nothing aborts.
 *
 * The lists, hash tables and callback lists do not lock: a caller sharing one
 * between threads holds its own mutex around every call. The queue and the
 * ring buffer hold mutexes of their own.
 */
#ifndef BASIS_H
#define BASIS_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define G_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define G_PRINTF_FORMAT(fmt, args)
#endif

/* ------------------------------------------------------------------------ */
/* Logging and the package name                                             */
/* ------------------------------------------------------------------------ */

/* Log levels. A current level above 4 (99 in practice) silences g_log. */
#define G_LOG_DEBUG 0
#define G_LOG_MESSAGE 1
#define G_LOG_INFO 2
#define G_LOG_WARNING 3
#define G_LOG_ERROR 4

/* Receives each log line (without its line feed) instead of standard error;
 * its result becomes the result of the logging call. */
typedef int (*g_log_handler_t)(const char *line, void *data);

/* Package name: log prefix and default configuration file name. 20
 * characters at most, always NUL-terminated; empty until set. */
extern char g_package_name[21];

void g_package_set_name(const char *name);

/* Returns 1 when the line is dropped for its level, else the result of the
 * handler or of fputs. Only the base name of file is written. */
int g_log(int level, const char *file, int line, const char *format, ...) G_PRINTF_FORMAT(4, 5);
int g_logv(int level, const char *file, int line, const char *format, va_list args)
    G_PRINTF_FORMAT(4, 0);
/* Unprefixed text to the handler or standard error, whatever the level. */
void g_print(const char *format, ...) G_PRINTF_FORMAT(1, 2);

void g_debug_set_level2(int level);
int g_debug_get_level(void);
void g_debug_set_handler(g_log_handler_t handler, void *data);
/* Sets the level from the marker files /tmp/ss_debug .. /tmp/ss_error. */
void g_debug_init(void);
/* Kept for callers of the old interface: they have no effect. */
void g_debug_set_level(void);
void test_out(void);

/* The source file's base name, never a build machine's path. */
#if defined(__FILE_NAME__)
#define G_LOG_FILE __FILE_NAME__
#else
#define G_LOG_FILE __FILE__ /* g_logv cuts the directories off */
#endif

/* Log at a level with the caller's file and line. */
#define g_log_debug(...) g_log(G_LOG_DEBUG, G_LOG_FILE, __LINE__, __VA_ARGS__)
#define g_log_message(...) g_log(G_LOG_MESSAGE, G_LOG_FILE, __LINE__, __VA_ARGS__)
#define g_log_info(...) g_log(G_LOG_INFO, G_LOG_FILE, __LINE__, __VA_ARGS__)
#define g_log_warning(...) g_log(G_LOG_WARNING, G_LOG_FILE, __LINE__, __VA_ARGS__)
#define g_log_error(...) g_log(G_LOG_ERROR, G_LOG_FILE, __LINE__, __VA_ARGS__)

/* Argument checks in the library's own style: a level-4 "'cond' FAILED."
 * line, then the failure return. */
#define G_CHECK_ARG_VOID(cond)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            g_log(G_LOG_ERROR, G_LOG_FILE, __LINE__, "'%s' FAILED.", #cond);                       \
            return;                                                                                \
        }                                                                                          \
    } while (0)
#define G_CHECK_ARG(cond, val)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            g_log(G_LOG_ERROR, G_LOG_FILE, __LINE__, "'%s' FAILED.", #cond);                       \
            return (val);                                                                          \
        }                                                                                          \
    } while (0)

/* ------------------------------------------------------------------------ */
/* Memory and strings (blocks and strings are freed with free())            */
/* ------------------------------------------------------------------------ */

void *g_malloc(unsigned size);
void *g_malloc0(unsigned size);
void *g_realloc(void *block, unsigned size);
/* Frees *variable when not NULL and sets it to NULL. */
void g_freep(void **variable);
void *g_memdup(const void *block, unsigned size);
void g_mem_profile(void);

char *g_strdup(const char *str);
char *g_strchug(char *str);
char *g_strchomp(char *str);
/* max_tokens below 1: no limit. Free the result with g_strfreev. */
char **g_strsplit(const char *string, const char *delimiter, int max_tokens);
void g_strfreev(char **str_array);
char *g_strdup_vprintf(const char *format, va_list args) G_PRINTF_FORMAT(1, 0);
char *g_strdup_printf(const char *format, ...) G_PRINTF_FORMAT(1, 2);
int g_str_has_prefix(const char *str, const char *prefix);
int g_str_has_suffix(const char *str, const char *suffix);
/* Removes every blank (0x20) in place; returns how many. */
int g_strpack(char *str);
/* strncpy of n characters and a NUL at dst[n] (dst holds n + 1 bytes). */
char *g_strncpy(char *dst, const char *src, unsigned n);
/* Upper bound of a formatted length, terminating NUL included, from a walk
 * of the format; warn non-zero logs conversions it cannot size. */
size_t g_printf_length_bound(const char *format, int warn, va_list args);
size_t g_vprintf_length(const char *format, va_list args);

/* ------------------------------------------------------------------------ */
/* Lists                                                                    */
/* ------------------------------------------------------------------------ */

/* A doubly linked list of untyped pointers, named by its head; NULL is the
 * empty list. Nodes never own their data. */
typedef struct g_list_t {
    struct g_list_t *next;
    struct g_list_t *prev;
    void *data;
} g_list_t;

g_list_t *g_list_node_new(void *data);
g_list_t *g_list_append(g_list_t *list, void *data);
g_list_t *g_list_prepend(g_list_t *node, void *data);
g_list_t *g_list_insert(g_list_t *node, void *data);
g_list_t *g_list_insert_before(g_list_t *list, void *data, int position);
g_list_t *g_list_remove(g_list_t *list, const void *data);
g_list_t *g_list_remove_link(g_list_t *list, g_list_t *node);
g_list_t *g_list_delete_link(g_list_t *list, g_list_t *node);
void g_list_free(g_list_t *list);
g_list_t *g_list_copy(g_list_t *list);
g_list_t *g_list_reverse(g_list_t *list);
g_list_t *g_list_find(g_list_t *list, const void *data);
int g_list_index(g_list_t *list, const void *data);
g_list_t *g_list_nth(g_list_t *list, int n);
g_list_t *g_list_first(g_list_t *node);
g_list_t *g_list_last(g_list_t *node);
int g_list_length(g_list_t *list);
void g_list_foreach(g_list_t *list, void (*func)(void *data, void *user_data), void *user_data);

/* ------------------------------------------------------------------------ */
/* Hash tables                                                              */
/* ------------------------------------------------------------------------ */

typedef unsigned (*g_hash_func_t)(const void *key);
/* Non-zero when equal; called with the stored key first. */
typedef int (*g_hash_equal_func_t)(const void *stored_key, const void *key);
typedef void (*g_hash_destroy_func_t)(void *key, void *value);

typedef struct g_hash_entry_t {
    void *key;
    void *value;
} g_hash_entry_t;

/* Open addressing with linear probing; the table never copies keys or
 * values, destroy frees them if the owner wants that. */
typedef struct g_hash_t {
    g_hash_entry_t **slots;
    int size;
    int count;
    g_hash_func_t hash;
    g_hash_equal_func_t equal;
    g_hash_destroy_func_t destroy;
} g_hash_t;

/* NULL hash selects g_hash_direct, NULL equal compares pointers. */
g_hash_t *g_hash_new(int size, g_hash_func_t hash, g_hash_equal_func_t equal,
                     g_hash_destroy_func_t destroy);
int g_hash_insert(g_hash_t *hash, const void *key, void *value);
void *g_hash_find(g_hash_t *hash, const void *key);
int g_hash_remove(g_hash_t *hash, const void *key);
int g_hash_count(g_hash_t *hash);
void g_hash_free(g_hash_t *hash);
unsigned g_hash_str(const void *key);
int g_hash_str_equal(const void *a, const void *b);
unsigned g_hash_int(const void *key);
int g_hash_int_equal(const void *a, const void *b);
unsigned g_hash_direct(const void *key);
int g_hash_direct_equal(const void *a, const void *b);

/* ------------------------------------------------------------------------ */
/* Callback lists and the module registry                                   */
/* ------------------------------------------------------------------------ */

/* A non-zero result stops the list. */
typedef int (*g_callback_func_t)(void *argument, void *data);

typedef struct g_callback_entry_t {
    g_callback_func_t func;
    void *data;
    int priority;
} g_callback_entry_t;

/* Entries in ascending priority; equal priorities in order of adding. While
 * the list runs, a removed entry is only marked (its func cleared) and is
 * unlinked when the outermost run ends, so a callback may cancel any entry of
 * the list it runs in. */
typedef struct g_callback_t {
    g_list_t *list;
    int running; /* nesting depth of g_callback_execute on this list */
    int removed; /* entries marked during the runs, not yet unlinked */
} g_callback_t;

g_callback_t *g_callback_new(void);
void g_callback_free(g_callback_t *callback);
int g_callback_add(g_callback_t *callback, g_callback_func_t func, void *data, int priority);
int g_callback_remove(g_callback_t *callback, g_callback_func_t func, void *data);
int g_callback_execute(g_callback_t *callback, void *argument);

int g_module_init(void);
void g_module_cleanup(void);
void g_module_callback_destroy(void *key, void *value);
int g_module_callback_register(int id, g_callback_func_t func, void *data, int priority);
int g_module_callback_cancel(int id, g_callback_func_t func, void *data);
int g_module_callback_execute(int id, void *argument);

/* ------------------------------------------------------------------------ */
/* Threads, mutexes and events                                              */
/* ------------------------------------------------------------------------ */

typedef struct g_thread_t {
    pthread_t id;
    void (*func)(void *data);
    void *data;
} g_thread_t;

/* A plain non-recursive mutex. */
typedef struct g_mutex_t {
    pthread_mutex_t mutex;
} g_mutex_t;

/* A condition with its own mutex; a signal nobody waits for is lost. */
typedef struct g_event_t {
    pthread_cond_t cond;
    g_mutex_t *mutex;
} g_event_t;

/* NULL when func is NULL or the thread could not be started. */
g_thread_t *g_thread_create(void (*func)(void *data), void *data, const char *name);
int g_thread_wait(g_thread_t *thread);
int g_thread_cancel(g_thread_t *thread);
g_thread_t *g_thread_self(void);
void g_thread_free(g_thread_t *thread);
int g_thread_check_same(g_thread_t *thread1, g_thread_t *thread2);
/* 0 (lowest, SCHED_OTHER) to 6 (SCHED_FIFO at its maximum). */
int g_thread_set_priority(g_thread_t *thread, int priority);

g_mutex_t *g_thread_mutex_new(void);
/* Frees a mutex that nobody holds. A held one (by any thread, the caller
 * too) is not freed: it stays as it is, with the level-3 line "can't destroy
 * mutex - Device or resource busy". */
void g_thread_mutex_free(g_mutex_t *mutex);
int g_thread_mutex_lock(g_mutex_t *mutex);
int g_thread_mutex_trylock(g_mutex_t *mutex);
int g_thread_mutex_unlock(g_mutex_t *mutex);

g_event_t *g_thread_event_new(void);
void g_thread_event_free(g_event_t *event);
int g_thread_event_wait(g_event_t *event);
/* 0 when signalled, the timed wait's code (ETIMEDOUT) otherwise. */
int g_thread_event_wait_timeout(g_event_t *event, int milliseconds);
int g_thread_event_signal(g_event_t *event);
int g_thread_event_broadcast(g_event_t *event);

/* ------------------------------------------------------------------------ */
/* Timer thread                                                             */
/* ------------------------------------------------------------------------ */

/* Called on the timer thread with the timer's interval in milliseconds;
 * returns the next interval, 0 to end the timer. */
typedef int (*g_timer_func_t)(int interval, void *parameter);

/* The record's address is the timer id. */
typedef struct g_timer_t {
    uint32_t interval;
    g_timer_func_t callback;
    void *parameter;
    uint32_t last_alarm;
    struct g_timer_t *next;
} g_timer_t;

/* Process id of the running timer thread, 0 while none runs. */
extern int g_timer_pid;
/* Unused by the library; kept for programs that refer to them. */
extern uint32_t g_alarm_interval;
extern uint32_t g_alarm_callback;

int g_timer_init(void);
void g_timer_cleanup(void);
int g_timer_enable(int on);
g_timer_t *g_add_timer(int interval, g_timer_func_t callback, void *parameter);
g_timer_t *g_add_timer_ex(int interval, g_timer_func_t callback, void *parameter, const char *name);
int g_remove_timer(g_timer_t *id);
int g_set_timer(int interval, g_timer_func_t callback);
int g_set_timer_callback(int interval, void *parameter);
void g_timer_check(void);
int g_start_ticks(void);
/* Milliseconds on a monotonic clock since g_start_ticks (or the first call). */
uint32_t g_get_ticks(void);
void g_delay(int milliseconds);

/* ------------------------------------------------------------------------ */
/* Files and file maps (offsets, lengths and sizes are 64-bit)              */
/* ------------------------------------------------------------------------ */

typedef struct g_file_t {
    int fd;
} g_file_t;

typedef struct g_file_map_t {
    g_file_t *file;
    void *address;
    int64_t offset;
    int64_t length;
    int file_not_owned;
} g_file_map_t;

/* g_file_open modes. */
#define G_FILE_READ 0   /* read only */
#define G_FILE_WRITE 1  /* write only, must exist, not shortened */
#define G_FILE_CREATE 2 /* write only, created (0644) or emptied */

/* Map modes. */
#define G_FILE_MAP_READ 0
#define G_FILE_MAP_WRITE 1
#define G_FILE_MAP_READ_WRITE 2

int g_file_exist(const char *filename);
char *g_file_exist_path(const char *directory, const char *name);
int64_t g_file_size(const char *filename);
/* Whole file plus a NUL byte; *len receives the file's length. */
char *g_file_read_buf(const char *filename, int64_t *len);
int g_file_write_buf(const char *filename, const void *buf, int64_t len);
int g_file_remove(const char *filename);
int g_file_rename(const char *old_path, const char *new_path);
int g_file_touch(const char *filename);
int g_file_copy(const char *old_path, const char *new_path);

g_file_t *g_file_open(const char *filename, int mode);
int g_file_close(g_file_t *file);
int64_t g_file_read(g_file_t *file, void *buf, int64_t len);
int64_t g_file_write(g_file_t *file, const void *buf, int64_t len);
int64_t g_file_seek(g_file_t *file, int64_t offset, int whence);
int g_file_truncate(g_file_t *file);
/* Whole-file advisory locks that never wait. */
int g_file_lock_read(g_file_t *file);
int g_file_lock_write(g_file_t *file);
int g_file_unlock(g_file_t *file);

g_file_map_t *g_file_map(const char *filename, int64_t offset, int64_t length, int mode,
                         void **address);
g_file_map_t *g_file_remap(g_file_map_t *map, g_file_t *file, int64_t offset, int64_t length,
                           int mode, void **address);
void g_file_unmap(g_file_map_t *map);
void *g_file_map_get_addr(g_file_map_t *map, int64_t *length);
int g_file_map_sync(g_file_map_t *map);
int g_file_map_page_size(void);
/* Shared mapping of a region; NULL on failure. */
void *g_file_map_mmap(g_file_t *file, int64_t offset, int64_t length, int mode);
int g_file_map_munmap(void *address, int64_t length);

/* ------------------------------------------------------------------------ */
/* Configuration files                                                      */
/* ------------------------------------------------------------------------ */

typedef struct g_conf_line_t {
    char *key;
    char *value;
} g_conf_line_t;

typedef struct g_conf_section_t {
    char *name;
    g_list_t *lines; /* of g_conf_line_t */
} g_conf_section_t;

typedef struct g_conf_t {
    char *path;
    g_list_t *sections; /* of g_conf_section_t */
    int changed;
    g_mutex_t *mutex;
    g_hash_t *callbacks; /* "section.key" -> g_callback_t */
} g_conf_t;

/* What a change callback receives as its argument: the writer's strings,
 * valid only during the callback. */
typedef struct g_conf_change_t {
    const char *section;
    const char *key;
    const char *value;
} g_conf_change_t;

/* NULL path: "./<package>.conf", then "/etc/<package>.conf". A missing file
 * gives an empty configuration that is created when changed and synced. */
g_conf_t *g_conf_open(const char *path);
int g_conf_close(g_conf_t *conf);
void g_conf_sync(g_conf_t *conf);
/* The stored copy (owned by conf) or the default; an empty value reads as
 * the default. */
const char *g_conf_read_string(g_conf_t *conf, const char *section, const char *key,
                               const char *def);
int g_conf_read_int(g_conf_t *conf, const char *section, const char *key, int def);
int g_conf_read_boolean(g_conf_t *conf, const char *section, const char *key, int def);
float g_conf_read_float(g_conf_t *conf, const char *section, const char *key, float def);
double g_conf_read_double(g_conf_t *conf, const char *section, const char *key, double def);
void g_conf_write_string(g_conf_t *conf, const char *section, const char *key, const char *value);
void g_conf_write_int(g_conf_t *conf, const char *section, const char *key, int value);
void g_conf_write_boolean(g_conf_t *conf, const char *section, const char *key, int value);
void g_conf_write_float(g_conf_t *conf, const char *section, const char *key, float value);
void g_conf_write_double(g_conf_t *conf, const char *section, const char *key, double value);
void g_conf_remove_key(g_conf_t *conf, const char *section, const char *key);
void g_conf_remove_section(g_conf_t *conf, const char *section);
/* func receives a g_conf_change_t* and data when section.key changes
 * (names compared exactly). */
int g_conf_register_callback(g_conf_t *conf, const char *section, const char *key,
                             g_callback_func_t func, void *data);
g_conf_section_t *g_find_section(g_conf_t *conf, const char *name);
g_conf_line_t *g_find_line(g_conf_section_t *section, const char *key);

/* The building blocks of the functions above. */
g_conf_t *g_conf_new(const char *path);
g_conf_t *g_conf_load(const char *path);
int g_conf_write_file(g_conf_t *conf);
g_conf_section_t *g_conf_get_section(g_conf_t *conf, const char *name);
g_conf_line_t *g_conf_set_line(g_conf_section_t *section, const char *key, const char *value);
char *g_conf_make_key(const char *section, const char *key);
int g_conf_notify(g_conf_t *conf, const char *section, const char *key, const char *value);
void g_conf_callback_destroy(void *key, void *value);

/* ------------------------------------------------------------------------ */
/* DES, base64, URL streams, sockets and HTTP                                */
/* ------------------------------------------------------------------------ */

/* Single-block DES (8-byte input, output and key; no chaining, no padding).
 * Input and output may be the same bytes. Each call builds its own key
 * schedule, so threads may call at once. 0, or -1 for a NULL argument.
 * The d3des pair reads each key byte from its least significant bit: a key
 * with every byte bit-reversed gives the standard's result. */
int g_crypt_des_encrypt(const unsigned char *input, unsigned char *output,
                        const unsigned char *key);
int g_crypt_des_decrypt(const unsigned char *input, unsigned char *output,
                        const unsigned char *key);
int g_crypt_d3des_encrypt(const unsigned char *input, unsigned char *output,
                          const unsigned char *key);
int g_crypt_d3des_decrypt(const unsigned char *input, unsigned char *output,
                          const unsigned char *key);

/* Destination sizes, terminating NUL included. */
#define G_CRYPT_BASE64_ENCODE_SIZE(length) (4 * (((length) + 2) / 3) + 1)
#define G_CRYPT_BASE64_DECODE_SIZE(text_length) (3 * (text_length) / 4 + 1)

/* Writes base64 text of length bytes into dest, which holds at least
 * G_CRYPT_BASE64_ENCODE_SIZE(length) bytes; returns the characters written
 * (the NUL not counted), or -1 for a NULL argument or a negative length. */
int g_crypt_base64_encode(const void *src, char *dest, int length);
/* Decodes NUL-ended base64 text into dest, which holds at least
 * G_CRYPT_BASE64_DECODE_SIZE(strlen(src)) bytes, and stores a NUL after the
 * bytes; returns their number, or -1 for a NULL argument, a length that is
 * not a multiple of 4, a character outside the alphabet or misplaced '='
 * (the groups before the fault have been written then). */
int g_crypt_base64_decode(const char *src, void *dest);

/* The standard's tables behind g_crypt_des_*, numbered from 1 for the most
 * significant bit. Their short names would clash with a caller's own, so
 * they are declared only where G_CRYPT_DES_TABLES is defined. */
#if defined(G_CRYPT_DES_TABLES)
extern const int32_t ip[64];
extern const int32_t fp[64];
extern const int32_t e[48];
extern const int32_t pc1[56];
extern const int32_t pc2[48];
extern const int32_t rotate[16]; /* total rotation after rounds 1 to 16 */
extern const uint8_t s_box[512]; /* eight boxes of 4 rows of 16 */
extern const int32_t p32[32];
#endif

/* URL streams: a resource opened by name through registered modules. */

/* url_errno codes besides the system's error numbers (below 10000). */
#define URL_ERR_NONE 10000
#define URL_ERR_UNKNOWN_URL 10001
#define URL_ERR_NOT_PERMITTED 10002
#define URL_ERR_CANT_OPEN 10003
#define URL_ERR_INVALID_FORM 10004
#define URL_ERR_TOO_LONG 10005
#define URL_ERR_NO_MAIL_ADDRESS 10006
#define URL_ERR_NOT_FOUND 10008

/* A read limit of this value means none. */
#define URL_READLIMIT_NONE 0x7FFFFFFFu

typedef struct url_t {
    int type; /* 1 file, 2 HTTP */
    int (*read)(struct url_t *url, char *buf, int count);
    char *(*gets)(struct url_t *url, char *buf, int size); /* may be NULL */
    int (*fgetc)(struct url_t *url);                        /* may be NULL */
    int64_t (*seek)(struct url_t *url, int64_t offset, int whence); /* may be NULL */
    int64_t (*tell)(struct url_t *url);                     /* may be NULL */
    void (*close)(struct url_t *url);
    uint32_t nread;    /* since open, the last seek, rewind or limit change */
    uint32_t readlimit;
    int eof;
} url_t;

typedef struct url_module_t {
    int type; /* 0: a record not in use */
    int (*name_check)(const char *name);
    int (*init)(void); /* negative on failure; NULL when none */
    url_t *(*open)(const char *name);
    struct url_module_t *next;
} url_module_t;

extern url_module_t URL_module_file;
extern url_module_t URL_module_http;
extern int url_errno;
extern int url_newline_code; /* line end of url_gets without a module gets */
extern const char *url_lib_version;

/* Puts the module at the front of the list; one already listed is left
 * where it is. */
void url_add_module(url_module_t *module);
/* NULL-ended; the last one ends up first. */
void url_add_modules(url_module_t *module, ...);
int url_check_type(const char *name);
url_t *url_open(const char *name);
int url_read(url_t *url, char *buf, int count);
int url_safe_read(url_t *url, char *buf, int count);
int url_nread(url_t *url, char *buf, int count);
/* nread grows by the bytes the line took, NUL bytes too. */
char *url_gets(url_t *url, char *buf, int size);
/* Length of the next non-empty line (CR or LF ends it), 0 at the end. */
int url_readline(url_t *url, char *buf, int size);
int url_fgetc(url_t *url);
/* Without a module seek only forward moves work, by reading; the result is
 * then the position before the move. */
int64_t url_seek(url_t *url, int64_t offset, int whence);
int64_t url_tell(url_t *url);
void url_skip(url_t *url, int64_t count);
void url_rewind(url_t *url);
/* A negative limit, or one of URL_READLIMIT_NONE or more, means none. */
void url_set_readlimit(url_t *url, int64_t limit);
url_t *alloc_url(int size);
void url_close(url_t *url);
/* The results live in buffers of the calling thread until its next call. */
char *url_expand_home_dir(const char *path);
char *url_unexpand_home_dir(const char *path);
const char *url_strerror(int code);
/* count bytes, or the whole stream for a negative count, in a heap block.
 * NULL when nothing was read, or when a read failed: the bytes before the
 * failure are not the stream. */
char *url_dump(url_t *url, int count, int64_t *length);

int url_file_name_check(const char *name);
url_t *url_file_open(const char *name);

/* Sockets and HTTP. */

/* Connects over IPv4, else IPv6, waiting at most 5 s; *address receives
 * the IPv4 address (network order), 0 over IPv6. */
int open_socket(const char *host, uint16_t port, uint32_t *address);
/* Sends never raise SIGPIPE: a closed peer gives -1 with EPIPE. */
int64_t socket_write(int fd, const void *buf, int64_t length);
int socket_shutdown(int fd, int how);
FILE *socket_fdopen(int fd, const char *mode);
char *socket_fgets(char *buf, int size, FILE *stream);
int socket_fgetc(FILE *stream);
int64_t socket_fread(void *buf, int64_t size, FILE *stream);
int64_t socket_fwrite(const void *buf, int64_t size, FILE *stream);
int socket_fclose(FILE *stream);
int socket_fflush(FILE *stream);

extern const char *url_http_proxy_host;
extern uint16_t url_http_proxy_port;
/* Sent as "User-Agent:" when set; url_http_open_with_offset sets "app". */
extern const char *url_user_agent;

int url_http_name_check(const char *name);
/* One GET request per stream: HTTP/1.0, or HTTP/1.1 with a Range header for
 * an offset above 0 from url_http_open_with_offset, which asks the server
 * to close after its reply ("Connection: close") and leaves its own writing
 * side open. Redirects are not
 * followed: a status other than 200 or 206 fails the open (url_errno 10008
 * for 404, ENOENT for the others); interim 1xx replies before it (101 aside)
 * are passed over. The reply head (status line, header lines, blank line,
 * interim replies included) may take 65536 bytes; a longer one fails the
 * open with EMSGSIZE, one that ends before its blank line with 10003, one
 * with a NUL byte in a line with EPROTO. Header names match in any case. A
 * 206 reply must hold the offset asked for: one whose Content-Range starts
 * after it, ends before it, or is missing or unreadable fails the open with
 * EPROTO, and so does one whose Content-Length is not its range's length.
 * The body of a 206 reply is its range: what follows the range's last byte
 * is not delivered. A chunked body comes out decoded (extensions and
 * trailer dropped), and an offset counts body bytes. A read fails with -1
 * and url_errno EPIPE once the connection ends before the Content-Length,
 * the last chunk or the range's last byte, EPROTO on damaged chunk framing
 * or a last chunk before the range's last byte, and so does every later
 * read; a read that a signal interrupts is resumed. Host names of 256 bytes
 * or more, ports outside 1-65535 and control characters in the URL or the
 * user agent are refused. */
url_t *url_http_open(const char *url);
url_t *url_http_open_with_offset(const char *url, int64_t offset);
int url_internal_sock(url_t *url);

/* ======================================================================== */
/* Queues, ring buffers, directories, system figures and periodic timeouts  */
/* ======================================================================== */

/* ------------------------------------------------------------------------ */
/* Queue: unbounded, thread-safe, over a list chain                         */
/* ------------------------------------------------------------------------ */

/* Run once for each element that enters (before the queue's mutex is taken)
 * and for each that leaves: after the mutex is released for
 * g_queue_dequeue, while it is held for g_queue_remove, g_queue_delete and
 * g_queue_clear (so a dequeue hook must not call functions that take it).
 * The queue never frees its elements; the dequeue hook may. */
typedef void (*g_queue_hook_t)(void *data);
/* Called with the element and the user data; non-zero stops the walk. */
typedef int (*g_queue_func_t)(void *data, void *user_data);

typedef struct g_queue_t {
    g_list_t *head;
    g_list_t *tail;
    g_mutex_t *mutex; /* guards head, tail and count; not recursive */
    g_queue_hook_t enqueue_hook;
    g_queue_hook_t dequeue_hook;
    int count;
    /* The next node of a running g_queue_foreach(_reverse), moved on by
     * g_queue_delete when it removes that node. */
    g_list_t *walk_next;
    int walk_reverse;
} g_queue_t;

/* Either hook may be NULL. */
g_queue_t *g_queue_new(g_queue_hook_t enqueue_hook, g_queue_hook_t dequeue_hook);
void g_queue_free(g_queue_t *queue);
/* 1 when empty, 0 otherwise; -1 for NULL. */
int g_queue_empty(g_queue_t *queue);
/* A snapshot, read without the mutex; -1 for NULL. */
int g_queue_count(g_queue_t *queue);
/* 0, or -1 (nothing changed, no hook run) for NULL arguments or no memory. */
int g_queue_enqueue(g_queue_t *queue, void *data);
/* Removes the head when data is NULL or the head's data; otherwise NULL and
 * nothing changes. */
void *g_queue_dequeue(g_queue_t *queue, void *data);
void *g_queue_first(g_queue_t *queue);
void *g_queue_last(g_queue_t *queue);
/* Links data right after the first element holding after; at the tail when
 * after is NULL or not in the queue. The enqueue hook runs once. 0 or -1 as
 * g_queue_enqueue. */
int g_queue_insert(g_queue_t *queue, void *after, void *data);
/* Unlinks the first element holding data and runs the dequeue hook on it;
 * nothing when absent. g_queue_remove takes the mutex, g_queue_delete does
 * not: it is for functions that run under it, such as g_queue_foreach's. */
void g_queue_remove(g_queue_t *queue, void *data);
void g_queue_delete(g_queue_t *queue, void *data);
/* Runs the dequeue hook on every element, head to tail, and empties. */
void g_queue_clear(g_queue_t *queue);
/* func runs under the mutex and may call g_queue_delete (on any element) but
 * nothing that takes the mutex. */
void g_queue_foreach(g_queue_t *queue, g_queue_func_t func, void *user_data);
void g_queue_foreach_reverse(g_queue_t *queue, g_queue_func_t func, void *user_data);

/* ------------------------------------------------------------------------ */
/* Ring buffer of fixed capacity, thread-safe                               */
/* ------------------------------------------------------------------------ */

typedef struct g_fifo_t {
    void **slots;
    int capacity;
    int write_index; /* next slot to fill, 0 .. capacity - 1 */
    int read_index;  /* next slot to take */
    int count;
    g_mutex_t *mutex;
} g_fifo_t;

/* NULL for a capacity below 1 or when memory or the mutex cannot be had. */
g_fifo_t *g_fifo_new(int max_buf);
/* Stored pointers are not freed. */
void g_fifo_free(g_fifo_t *fifo);
/* 0; -1 when full or for NULL arguments. */
int g_fifo_put(g_fifo_t *fifo, void *_data);
/* The oldest element; NULL when empty. */
void *g_fifo_get(g_fifo_t *fifo);
/* Takes every element and free()s it; 0, -1 for NULL. */
int g_fifo_flush(g_fifo_t *fifo);
/* Snapshots read without the mutex. empty and full give 1 for NULL, the
 * others -1. */
int g_fifo_empty(g_fifo_t *fifo);
int g_fifo_full(g_fifo_t *fifo);
int g_fifo_count(g_fifo_t *fifo);
int g_fifo_avail(g_fifo_t *fifo);
int g_fifo_size(g_fifo_t *fifo);

/* ------------------------------------------------------------------------ */
/* Directories                                                              */
/* ------------------------------------------------------------------------ */

/* g_dir_list filters; any other value keeps every entry. */
#define G_DIR_LIST_DIRS 1   /* directories only */
#define G_DIR_LIST_OTHERS 2 /* everything but directories */

struct stat64;
/* Called by g_scandir for every entry of the tree that is not a directory,
 * symbolic links included (with their own status): links are never
 * followed, so a link loop cannot trap the walk. */
typedef int (*g_scandir_func_t)(const char *path, const struct stat64 *status, void *data);

/* 1 when path names a directory (through links), else 0. */
int g_dir_exist(const char *path);
/* Entry names but "." and "..", sorted as alphasort does, NULL-terminated;
 * the length goes to *count when count is not NULL. Entries whose type the
 * file system does not report are examined with lstat. NULL when the
 * directory cannot be read. Free with g_dir_list_free. */
char **g_dir_list(const char *path, int filter, int *count);
void g_dir_list_free(char **dir_list);
/* Creates path and its missing parents (0755). 0 when path is a directory
 * afterwards, -1 otherwise (also when it exists as something else). */
int g_mkdir(const char *path);
/* Removes a tree without following symbolic links: a link is unlinked, never
 * entered. A path that is not a directory is unlinked. 0, or -1 when the
 * removal of path failed. */
int g_rmdir(const char *path);
/* Sum of func's results over every non-directory entry of the tree; 0 when
 * path cannot be opened. A directory or entry that cannot be opened or
 * examined is reported on standard output and passed over; errno is then the
 * error number of the last such one, and 0 after a walk that reached every
 * entry. g_rmdir and g_scandir keep one directory open at a time, however
 * deep the tree. */
int g_scandir(const char *path, g_scandir_func_t func, void *data);

/* ------------------------------------------------------------------------ */
/* System figures                                                           */
/* ------------------------------------------------------------------------ */

/* mlockall of current and future pages, after touching 64 KiB of stack. */
int g_sys_lock_memory(void);
int g_sys_unlock_memory(void);
/* Size and free space of the file system holding path, in KiB (either
 * pointer may be NULL); a figure of 4 TiB or more reads as 4294967295, the
 * largest that fits. -1 when it cannot be examined or reports no blocks, no
 * available blocks or no block size. */
int g_sys_get_filesystem_usage(const char *path, unsigned *total, unsigned *avail);
/* Load of a CPU in percent, averaged since boot, from /proc/stat; -1 on
 * failure. */
int g_sys_cpu_load(int cpu);
/* Percentage of memory not in use, from /proc/meminfo; -1 on failure. */
int g_sys_mem_use(void);

/* ------------------------------------------------------------------------ */
/* Periodic timeouts: one thread each                                       */
/* ------------------------------------------------------------------------ */

/* Non-zero: call again after the interval; 0: end the timeout. */
typedef int (*g_timeout_func_t)(void *data);

/* Calls are due every interval from the first one, on the monotonic clock,
 * so late wake-ups do not add up. A call that ends after the next is due is
 * followed by the next at once; deadlines missed meanwhile are skipped, not
 * made up back to back. The record lives until g_timeout_free, which the
 * creator calls exactly once, also after the function ended the timeout. */
typedef struct g_timeout_t {
    g_thread_t *thread;
    g_timeout_func_t func;
    void *data;
    int interval;          /* milliseconds; 0 once stopped or ended (under lock) */
    struct timespec start; /* CLOCK_MONOTONIC, taken before each call */
    pthread_mutex_t lock;  /* guards interval, start and the wake-up */
    pthread_cond_t wake;   /* waited on CLOCK_MONOTONIC between calls */
    int self_freed;        /* g_timeout_free came from the function itself */
} g_timeout_t;

/* Starts the thread with a first call at once. NULL for an interval below 1,
 * a NULL func, or when memory or the thread cannot be had. The name has no
 * effect. */
g_timeout_t *g_timeout_new(const char *name, int interval, g_timeout_func_t func, void *data);
/* Stops the timeout within its current call or wait (a running call is
 * never interrupted), joins the thread and frees the record. Called from the
 * timeout's own function it is logged, the loop ends after that call and the
 * thread releases the record itself. */
void g_timeout_free(g_timeout_t *timeout);
/* g_thread_set_priority (0 to 6) on the timeout's thread. */
int g_timeout_set_priority(g_timeout_t *timeout, int priority);

#ifdef __cplusplus
}
#endif

#endif /* BASIS_H */
