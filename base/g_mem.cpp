// Allocators that log their failures; blocks are freed with free().
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "basis.h"

extern "C" {

// A size of 0 is rejected by the argument check; a failed allocation is logged and NULL returned.
void *g_malloc(unsigned size) {
    G_CHECK_ARG(size > 0, NULL);
    void *block = malloc(size);
    if (block == NULL) {
        g_log_warning("failed to allocate %u bytes.", size);
    }
    return block;
}

// Like g_malloc but through calloc, so the block comes back zero-filled.
void *g_malloc0(unsigned size) {
    G_CHECK_ARG(size > 0, NULL);
    void *block = calloc(1, size);
    if (block == NULL) {
        g_log_warning("failed to allocate %u bytes.", size);
    }
    return block;
}

// On failure NULL comes back while the old block stays allocated, so the caller must keep its
// pointer until success; a NULL block works as a fresh allocation.
void *g_realloc(void *block, unsigned size) {
    G_CHECK_ARG(size > 0, NULL);
    void *moved = realloc(block, size);
    if (moved == NULL) {
        g_log_warning("failed to reallocate %u bytes.", size);
    }
    return moved;
}

void g_freep(void **variable) {
    G_CHECK_ARG_VOID(variable != NULL);
    // Setting the variable to NULL after freeing makes a second call on it do nothing.
    if (*variable != NULL) {
        free(*variable);
        *variable = NULL;
    }
}

void *g_memdup(const void *mem, unsigned size) {
    G_CHECK_ARG(mem != NULL, NULL);
    // A size of 0 fails g_malloc's check, so nothing is copied and NULL is returned.
    void *copy = g_malloc(size);
    if (copy != NULL) {
        memcpy(copy, mem, size);
    }
    return copy;
}

void g_mem_profile(void) {
    // mallinfo2 is the glibc heap summary; each field is cast to int to match the %d formats.
    struct mallinfo2 info = mallinfo2();
    g_log_debug("CURRENT malloc INFORMATION");
    g_log_debug("  total space allocated from system: %d", (int)info.arena);
    g_log_debug("  number of non-inuse chunks: %d", (int)info.ordblks);
    g_log_debug("  number of mmapped regions: %d", (int)info.hblks);
    g_log_debug("  total space in mmapped regions: %d", (int)info.hblkhd);
    g_log_debug("  total allocated space: %d", (int)info.uordblks);
    g_log_debug("  total non-inuse space: %d", (int)info.fordblks);
    g_log_debug("  top-most, releasable space:%d", (int)info.keepcost);
}

} // extern "C"
