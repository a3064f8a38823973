// Priority-ordered callback lists and the process-wide module registry.
#include <stdint.h>
#include <stdlib.h>

#include "basis.h"

namespace {

// Module id -> callback list; set up and torn down by the hosting program.
g_hash_t *module_registry = NULL;

// The id itself, held in the pointer value, is the registry key, so keys need no storage and
// g_module_callback_destroy ignores them.
void *module_key(int id) {
    return (void *)(intptr_t)id;
}

// Unlinks the entries that were removed while the list ran.
void sweep_removed(g_callback_t *callback) {
    // Runs once the outermost run has ended; entries whose func is NULL were marked by
    // g_callback_remove and are unlinked and freed here, next being taken before the node goes.
    g_list_t *node = callback->list;
    while (node != NULL) {
        g_list_t *next = node->next;
        g_callback_entry_t *entry = (g_callback_entry_t *)node->data;
        if (entry->func == NULL) {
            callback->list = g_list_delete_link(callback->list, node);
            free(entry);
        }
        node = next;
    }
    callback->removed = 0;
}

} // namespace

extern "C" {

g_callback_t *g_callback_new(void) {
    // calloc leaves the list empty and running and removed at zero.
    return (g_callback_t *)calloc(1, sizeof(g_callback_t));
}

void g_callback_free(g_callback_t *callback) {
    G_CHECK_ARG_VOID(callback != NULL);
    for (g_list_t *node = callback->list; node != NULL; node = node->next) {
        free(node->data);
    }
    g_list_free(callback->list);
    free(callback);
}

int g_callback_add(g_callback_t *callback, g_callback_func_t func, void *data, int priority) {
    G_CHECK_ARG(callback != NULL, -1);
    G_CHECK_ARG(func != NULL, -1);
    g_callback_entry_t *entry = (g_callback_entry_t *)malloc(sizeof(g_callback_entry_t));
    if (entry == NULL) {
        return -1;
    }
    entry->func = func;
    entry->data = data;
    entry->priority = priority;
    // Before the first entry of a greater priority: equal priorities keep the
    // order in which they were added.
    g_list_t *node = callback->list;
    while (node != NULL && ((g_callback_entry_t *)node->data)->priority <= priority) {
        node = node->next;
    }
    g_list_t *head;
    // Past the end the entry is appended; at the head it becomes the new head; elsewhere it goes
    // in before node and the head stays. With priorities 1, 2, 2, 5 a new 2 takes the last case,
    // before the 5.
    if (node == NULL) {
        head = g_list_append(callback->list, entry);
    } else if (node == callback->list) {
        head = g_list_prepend(node, entry);
    } else {
        g_list_prepend(node, entry);
        head = callback->list;
    }
    // An entry not reachable from head is taken as a failed list call; it is freed and
    // callback->list keeps its old head.
    if (g_list_find(head, entry) == NULL) {
        free(entry);
        return -1;
    }
    callback->list = head;
    return 0;
}

// Removes only the first entry with the same func and data; returns 0 whether or not one matched.
int g_callback_remove(g_callback_t *callback, g_callback_func_t func, void *data) {
    G_CHECK_ARG(callback != NULL, -1);
    G_CHECK_ARG(func != NULL, -1);
    for (g_list_t *node = callback->list; node != NULL; node = node->next) {
        g_callback_entry_t *entry = (g_callback_entry_t *)node->data;
        if (entry->func == func && entry->data == data) {
            if (callback->running > 0) {
                // A run may hold this node as its next one: mark it only.
                entry->func = NULL;
                callback->removed++;
            } else {
                callback->list = g_list_delete_link(callback->list, node);
                free(entry);
            }
            break;
        }
    }
    return 0;
}

int g_callback_execute(g_callback_t *callback, void *argument) {
    G_CHECK_ARG(callback != NULL, -1);
    int result = 0;
    // running counts nested runs, as when a callback executes its own list; marked entries are
    // swept only when the outermost run ends.
    callback->running++;
    g_list_t *node = callback->list;
    while (node != NULL) {
        // Removed entries stay linked until the run ends, so next stays valid
        // whatever the call cancels.
        g_list_t *next = node->next;
        g_callback_entry_t *entry = (g_callback_entry_t *)node->data;
        // Marked entries are skipped; the first callback returning nonzero stops the run, later
        // entries are not called and the result is -1.
        if (entry->func != NULL && entry->func(argument, entry->data) != 0) {
            result = -1;
            break;
        }
        node = next;
    }
    if (--callback->running == 0 && callback->removed > 0) {
        sweep_removed(callback);
    }
    return result;
}

// Destroy function of the registry: the key is an id, so only the list is freed.
void g_module_callback_destroy(void *key, void *value) {
    (void)key;
    if (value != NULL) {
        g_callback_free((g_callback_t *)value);
    }
}

int g_module_init(void) {
    // Repeated calls keep the registry already made.
    if (module_registry == NULL) {
        module_registry =
            g_hash_new(16, g_hash_direct, g_hash_direct_equal, g_module_callback_destroy);
    }
    return module_registry != NULL ? 0 : -1;
}

void g_module_cleanup(void) {
    if (module_registry != NULL) {
        g_hash_free(module_registry);
        module_registry = NULL;
    }
}

// A module's list is made on its first registration; if the registry can't take it, it is freed
// and -1 returned.
int g_module_callback_register(int id, g_callback_func_t func, void *data, int priority) {
    if (module_registry == NULL) {
        return -1;
    }
    g_callback_t *list = (g_callback_t *)g_hash_find(module_registry, module_key(id));
    if (list == NULL) {
        list = g_callback_new();
        if (list == NULL) {
            return -1;
        }
        if (g_hash_insert(module_registry, module_key(id), list) != 0) {
            g_callback_free(list);
            return -1;
        }
    }
    return g_callback_add(list, func, data, priority) == 0 ? 0 : -1;
}

// No registry or no list for id means nothing to cancel, and 0.
int g_module_callback_cancel(int id, g_callback_func_t func, void *data) {
    if (module_registry == NULL) {
        return 0;
    }
    g_callback_t *list = (g_callback_t *)g_hash_find(module_registry, module_key(id));
    return list != NULL ? g_callback_remove(list, func, data) : 0;
}

// No registry or no list for id means nothing runs, and 0.
int g_module_callback_execute(int id, void *argument) {
    if (module_registry == NULL) {
        return 0;
    }
    g_callback_t *list = (g_callback_t *)g_hash_find(module_registry, module_key(id));
    return list != NULL ? g_callback_execute(list, argument) : 0;
}

} // extern "C"
