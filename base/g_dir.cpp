// Directories: existence, sorted and filtered listings, creation with the
// missing parents, removal of a tree and a walk over every file of a tree.
// Full names are built on the heap, so a long name fails in the system call
// (ENAMETOOLONG) instead of overflowing an area. The tree walks read a
// directory's names and close it before they go down into it, so they hold
// one directory open at a time however deep the tree.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "basis.h"

namespace {

bool is_dot_entry(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The listing's own type when the file system reports one, else lstat's.
bool entry_is_directory(const char *dir, const struct dirent *entry) {
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
    std::string full = std::string(dir) + "/" + entry->d_name;
    struct stat st;
    return lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool keep_entry(const char *dir, const struct dirent *entry, int filter) {
    if (is_dot_entry(entry->d_name)) {
        return false;
    }
    if (filter != G_DIR_LIST_DIRS && filter != G_DIR_LIST_OTHERS) {
        return true;
    }
    return entry_is_directory(dir, entry) == (filter == G_DIR_LIST_DIRS);
}

// The entry names of an open directory but "." and "..", read to the end;
// closes the directory.
std::vector<std::string> read_names(DIR *dir) {
    std::vector<std::string> names;
    while (struct dirent *entry = readdir(dir)) {
        if (!is_dot_entry(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// g_scandir's walk; *failure keeps the error number of the last directory or
// entry that could not be opened or examined.
int scan(const char *path, g_scandir_func_t func, void *data, int *failure) {
    std::string prefix(path);
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    DIR *dir = opendir(path);
    if (dir == NULL) {
        *failure = errno;
        printf("g_dir:%d opendir('%s') fail\n", __LINE__, path);
        return 0;
    }
    int sum = 0;
    for (const std::string &name : read_names(dir)) {
        std::string full = prefix + name;
        // lstat: a link to a directory is reported, never entered, so a link
        // loop cannot send the walk round for ever.
        struct stat64 st;
        if (lstat64(full.c_str(), &st) != 0) {
            *failure = errno;
            printf("g_dir:%d stat('%s') fail\n", __LINE__, full.c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            sum += scan(full.c_str(), func, data, failure);
        } else {
            sum += func(full.c_str(), &st, data);
        }
    }
    return sum;
}

// mkdir that counts a directory already there as made; for a parent, as the
// walk down goes, anything already there will do (a file fails at the next
// level). Sets errno on failure.
bool make_one(const char *path, bool parent) {
    if (mkdir(path, 0755) == 0) {
        return true;
    }
    int err = errno;
    if ((parent && err == EEXIST) || is_directory(path)) {
        return true;
    }
    errno = err;
    return false;
}

int mkdir_failed(const char *path) {
    int err = errno;
    g_log_warning("%s - %s(%d).", strerror(err), path, err);
    return -1;
}

} // namespace

extern "C" {

int g_dir_exist(const char *path) {
    G_CHECK_ARG(path != NULL, 0);
    return is_directory(path) ? 1 : 0;
}

char **g_dir_list(const char *path, int filter, int *count) {
    G_CHECK_ARG(path != NULL, NULL);
    struct dirent **entries = NULL;
    int n = scandir(path, &entries, NULL, alphasort);
    if (n < 0) {
        return NULL;
    }
    char **list = (char **)calloc((size_t)n + 1, sizeof(char *));
    int kept = 0;
    for (int i = 0; i < n; i++) {
        if (list != NULL && keep_entry(path, entries[i], filter)) {
            list[kept] = strdup(entries[i]->d_name);
            if (list[kept] == NULL) {
                g_strfreev(list);
                list = NULL;
            } else {
                kept++;
            }
        }
        free(entries[i]);
    }
    free(entries);
    if (list != NULL && count != NULL) {
        *count = kept;
    }
    return list;
}

void g_dir_list_free(char **dir_list) {
    G_CHECK_ARG_VOID(dir_list != NULL);
    g_strfreev(dir_list);
}

int g_mkdir(const char *path) {
    G_CHECK_ARG(path != NULL, -1);
    if (mkdir(path, 0755) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        // Only a directory counts: a file of that name is a failure.
        if (is_directory(path)) {
            return 0;
        }
        errno = EEXIST;
        return mkdir_failed(path);
    }
    std::string prefix(path);
    for (size_t slash = prefix.find('/', 1); slash != std::string::npos;
         slash = prefix.find('/', slash + 1)) {
        std::string parent = prefix.substr(0, slash);
        if (!make_one(parent.c_str(), true)) {
            return mkdir_failed(parent.c_str());
        }
    }
    return make_one(path, false) ? 0 : mkdir_failed(path);
}

int g_rmdir(const char *path) {
    G_CHECK_ARG(path != NULL, -1);
    // A symbolic link is never entered, even when it is the path given: it
    // is removed as the file it is. Trailing slashes go first, as they would
    // make the system resolve such a link despite O_NOFOLLOW.
    std::string name(path);
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : NULL;
    if (dir == NULL) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        g_log_warning("%s - %s", strerror(err), path);
        return unlink(name.c_str());
    }
    for (const std::string &entry : read_names(dir)) {
        std::string full = name + "/" + entry;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                g_log_warning("%s - %s.", strerror(errno), full.c_str());
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            g_rmdir(full.c_str());
        } else {
            unlink(full.c_str());
        }
    }
    if (rmdir(name.c_str()) == 0) {
        return 0;
    }
    return unlink(name.c_str());
}

int g_scandir(const char *path, g_scandir_func_t func, void *data) {
    G_CHECK_ARG(path != NULL, 0);
    G_CHECK_ARG(func != NULL, 0);
    int failure = 0;
    int sum = scan(path, func, data, &failure);
    errno = failure; // set last: func may leave errno as it likes
    return sum;
}

} // extern "C"
