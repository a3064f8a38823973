// A thread-safe ring buffer of untyped pointers with a fixed capacity.
#include <stdlib.h>

#include "basis.h"

namespace {

// Written under the mutex, read without it by the snapshot functions.
int count_of(g_fifo_t *fifo) {
    // A relaxed atomic load cannot give a torn value. The value may already be out of date when
    // the caller uses it.
    return __atomic_load_n(&fifo->count, __ATOMIC_RELAXED);
}
void set_count(g_fifo_t *fifo, int count) {
    __atomic_store_n(&fifo->count, count, __ATOMIC_RELAXED);
}

// Takes the oldest element. Mutex held, count above 0.
void *take(g_fifo_t *fifo) {
    // The slot is set back to NULL so the ring holds no pointer it has handed out.
    void *data = fifo->slots[fifo->read_index];
    fifo->slots[fifo->read_index] = NULL;
    // The index wraps around. Example: with capacity 4, read index 3 moves to 0.
    fifo->read_index = (fifo->read_index + 1) % fifo->capacity;
    set_count(fifo, fifo->count - 1);
    return data;
}

} // namespace

extern "C" {

// max_buf becomes the fixed capacity. Nothing in this file changes it later.
g_fifo_t *g_fifo_new(int max_buf) {
    G_CHECK_ARG(max_buf > 0, NULL);
    // calloc starts count and both indexes at 0.
    g_fifo_t *fifo = (g_fifo_t *)calloc(1, sizeof(g_fifo_t));
    if (fifo == NULL) {
        return NULL;
    }
    fifo->slots = (void **)calloc((size_t)max_buf, sizeof(void *));
    fifo->mutex = g_thread_mutex_new();
    // If either allocation fails, whichever part did succeed is released, and NULL is returned.
    if (fifo->slots == NULL || fifo->mutex == NULL) {
        if (fifo->mutex != NULL) {
            g_thread_mutex_free(fifo->mutex);
        }
        free(fifo->slots);
        free(fifo);
        return NULL;
    }
    fifo->capacity = max_buf;
    return fifo;
}

// Elements still stored are not freed here. g_fifo_flush frees heap elements first.
void g_fifo_free(g_fifo_t *fifo) {
    G_CHECK_ARG_VOID(fifo != NULL);
    g_thread_mutex_free(fifo->mutex);
    free(fifo->slots);
    free(fifo);
}

// NULL is refused, so a NULL result from g_fifo_get always means empty or a bad argument.
int g_fifo_put(g_fifo_t *fifo, void *_data) {
    G_CHECK_ARG(fifo != NULL, -1);
    G_CHECK_ARG(_data != NULL, -1);
    g_thread_mutex_lock(fifo->mutex);
    // A full ring has equal read and write indexes, the same as an empty one; count tells them
    // apart. A put to a full ring fails rather than overwriting the oldest element.
    if (fifo->count == fifo->capacity) {
        g_thread_mutex_unlock(fifo->mutex);
        g_log_warning("fifo(%p) is full, failed to put.", (void *)fifo);
        return -1;
    }
    fifo->slots[fifo->write_index] = _data;
    fifo->write_index = (fifo->write_index + 1) % fifo->capacity;
    set_count(fifo, fifo->count + 1);
    g_thread_mutex_unlock(fifo->mutex);
    return 0;
}

void *g_fifo_get(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, NULL);
    g_thread_mutex_lock(fifo->mutex);
    if (fifo->count == 0) {
        g_thread_mutex_unlock(fifo->mutex);
        g_log_warning("fifo(%p) is empty, failed to get.", (void *)fifo);
        return NULL;
    }
    void *data = take(fifo);
    g_thread_mutex_unlock(fifo->mutex);
    return data;
}

// Each element is passed to free, so this is only for elements that came from malloc.
int g_fifo_flush(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, -1);
    g_thread_mutex_lock(fifo->mutex);
    while (fifo->count > 0) {
        free(take(fifo)); // never NULL: g_fifo_put refuses it
    }
    g_thread_mutex_unlock(fifo->mutex);
    return 0;
}

// g_fifo_empty, g_fifo_full, g_fifo_count and g_fifo_avail read without the mutex, so another
// thread may change the answer before the caller acts on it.
int g_fifo_empty(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, 1);
    return count_of(fifo) == 0 ? 1 : 0;
}

int g_fifo_full(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, 1);
    return count_of(fifo) == fifo->capacity ? 1 : 0;
}

int g_fifo_count(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, -1);
    return count_of(fifo);
}

// Example: capacity 8 with 3 elements stored gives 5.
int g_fifo_avail(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, -1);
    return fifo->capacity - count_of(fifo);
}

int g_fifo_size(g_fifo_t *fifo) {
    G_CHECK_ARG(fifo != NULL, -1);
    return fifo->capacity;
}

} // extern "C"
