// An unbounded thread-safe queue of untyped pointers over a list chain, with
// hooks that run when an element enters or leaves.
#include <stdlib.h>

#include "basis.h"

namespace {

void lock(g_queue_t *queue) {
    g_thread_mutex_lock(queue->mutex);
}
void unlock(g_queue_t *queue) {
    g_thread_mutex_unlock(queue->mutex);
}

// The count is written under the mutex and read without it as a snapshot.
void set_count(g_queue_t *queue, int count) {
    __atomic_store_n(&queue->count, count, __ATOMIC_RELAXED);
}

// Links node after `after` (at the tail when after is NULL). Mutex held.
void link_after(g_queue_t *queue, g_list_t *after, g_list_t *node) {
    if (after == NULL) {
        after = queue->tail;
    }
    if (after == NULL) {
        queue->head = queue->tail = node;
    } else {
        node->prev = after;
        node->next = after->next;
        if (after->next != NULL) {
            after->next->prev = node;
        }
        after->next = node;
        if (after == queue->tail) {
            queue->tail = node;
        }
    }
    set_count(queue, queue->count + 1);
}

// Unlinks node and frees it; a running walk that was to visit it next moves
// on. Mutex held.
void *unlink_node(g_queue_t *queue, g_list_t *node) {
    if (queue->walk_next == node) {
        queue->walk_next = queue->walk_reverse ? node->prev : node->next;
    }
    if (node->prev != NULL) {
        node->prev->next = node->next;
    } else {
        queue->head = node->next;
    }
    if (node->next != NULL) {
        node->next->prev = node->prev;
    } else {
        queue->tail = node->prev;
    }
    set_count(queue, queue->count - 1);
    void *data = node->data;
    free(node);
    return data;
}

g_list_t *find_node(g_queue_t *queue, const void *data) {
    for (g_list_t *node = queue->head; node != NULL; node = node->next) {
        if (node->data == data) {
            return node;
        }
    }
    return NULL;
}

void walk(g_queue_t *queue, g_queue_func_t func, void *user_data, bool reverse) {
    lock(queue);
    queue->walk_reverse = reverse ? 1 : 0;
    g_list_t *node = reverse ? queue->tail : queue->head;
    while (node != NULL) {
        // func may delete any element; the one after it is tracked by the
        // queue so that a deletion moves the walk on instead of leaving it on
        // a freed node.
        queue->walk_next = reverse ? node->prev : node->next;
        if (func(node->data, user_data) != 0) {
            break;
        }
        node = queue->walk_next;
    }
    queue->walk_next = NULL;
    unlock(queue);
}

} // namespace

extern "C" {

g_queue_t *g_queue_new(g_queue_hook_t enqueue_hook, g_queue_hook_t dequeue_hook) {
    g_queue_t *queue = (g_queue_t *)calloc(1, sizeof(g_queue_t));
    if (queue == NULL) {
        return NULL;
    }
    queue->mutex = g_thread_mutex_new();
    if (queue->mutex == NULL) {
        free(queue);
        return NULL;
    }
    queue->enqueue_hook = enqueue_hook;
    queue->dequeue_hook = dequeue_hook;
    return queue;
}

void g_queue_free(g_queue_t *queue) {
    G_CHECK_ARG_VOID(queue != NULL);
    g_queue_clear(queue);
    g_thread_mutex_free(queue->mutex);
    free(queue);
}

int g_queue_empty(g_queue_t *queue) {
    G_CHECK_ARG(queue != NULL, -1);
    lock(queue);
    int empty = queue->head == NULL ? 1 : 0;
    unlock(queue);
    return empty;
}

int g_queue_count(g_queue_t *queue) {
    G_CHECK_ARG(queue != NULL, -1);
    return __atomic_load_n(&queue->count, __ATOMIC_RELAXED);
}

int g_queue_enqueue(g_queue_t *queue, void *data) {
    return g_queue_insert(queue, NULL, data);
}

void *g_queue_dequeue(g_queue_t *queue, void *data) {
    G_CHECK_ARG(queue != NULL, NULL);
    lock(queue);
    g_list_t *head = queue->head;
    if (head == NULL || (data != NULL && head->data != data)) {
        unlock(queue);
        return NULL;
    }
    void *taken = unlink_node(queue, head);
    unlock(queue);
    if (queue->dequeue_hook != NULL) {
        queue->dequeue_hook(taken);
    }
    return taken;
}

void *g_queue_first(g_queue_t *queue) {
    G_CHECK_ARG(queue != NULL, NULL);
    lock(queue);
    void *data = queue->head != NULL ? queue->head->data : NULL;
    unlock(queue);
    return data;
}

void *g_queue_last(g_queue_t *queue) {
    G_CHECK_ARG(queue != NULL, NULL);
    lock(queue);
    void *data = queue->tail != NULL ? queue->tail->data : NULL;
    unlock(queue);
    return data;
}

int g_queue_insert(g_queue_t *queue, void *after, void *data) {
    G_CHECK_ARG(queue != NULL, -1);
    G_CHECK_ARG(data != NULL, -1);
    // The node is had before the hook runs, so that a failed insert has run
    // no hook either.
    g_list_t *node = g_list_node_new(data);
    if (node == NULL) {
        g_log_warning("can't allocate a queue node.");
        return -1;
    }
    if (queue->enqueue_hook != NULL) {
        queue->enqueue_hook(data);
    }
    // The place is looked up and linked in one hold of the mutex: an element
    // named as the insertion point cannot leave in between. An element that
    // is not in the queue puts the data at the tail (the hook has run once).
    lock(queue);
    link_after(queue, after != NULL ? find_node(queue, after) : NULL, node);
    unlock(queue);
    return 0;
}

void g_queue_remove(g_queue_t *queue, void *data) {
    G_CHECK_ARG_VOID(queue != NULL);
    lock(queue);
    g_queue_delete(queue, data);
    unlock(queue);
}

void g_queue_delete(g_queue_t *queue, void *data) {
    G_CHECK_ARG_VOID(queue != NULL);
    g_list_t *node = find_node(queue, data);
    if (node == NULL) {
        return;
    }
    unlink_node(queue, node);
    if (queue->dequeue_hook != NULL) {
        queue->dequeue_hook(data);
    }
}

void g_queue_clear(g_queue_t *queue) {
    G_CHECK_ARG_VOID(queue != NULL);
    lock(queue);
    g_list_t *node = queue->head;
    queue->head = queue->tail = NULL;
    set_count(queue, 0);
    while (node != NULL) {
        g_list_t *next = node->next;
        if (queue->dequeue_hook != NULL) {
            queue->dequeue_hook(node->data);
        }
        free(node);
        node = next;
    }
    unlock(queue);
}

void g_queue_foreach(g_queue_t *queue, g_queue_func_t func, void *user_data) {
    G_CHECK_ARG_VOID(queue != NULL);
    G_CHECK_ARG_VOID(func != NULL);
    walk(queue, func, user_data, false);
}

void g_queue_foreach_reverse(g_queue_t *queue, g_queue_func_t func, void *user_data) {
    G_CHECK_ARG_VOID(queue != NULL);
    G_CHECK_ARG_VOID(func != NULL);
    walk(queue, func, user_data, true);
}

} // extern "C"
