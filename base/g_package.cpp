// The process's package name: log prefix and default configuration name.
#include <string.h>

#include "basis.h"

extern "C" {

char g_package_name[21];

void g_package_set_name(const char *name) {
    G_CHECK_ARG_VOID(name != NULL);
    strncpy(g_package_name, name, sizeof(g_package_name) - 1);
    g_package_name[sizeof(g_package_name) - 1] = '\0';
}

} // extern "C"
