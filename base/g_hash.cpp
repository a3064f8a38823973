// Open-addressing hash tables with linear probing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "basis.h"

namespace {

bool keys_equal(const g_hash_t *hash, const void *stored, const void *key) {
    return hash->equal != NULL ? hash->equal(stored, key) != 0 : stored == key;
}

unsigned home_slot(const g_hash_t *hash, const void *key, int size) {
    return hash->hash(key) % (unsigned)size;
}

// Removal leaves later entries where they are, so a search for a key visits
// every slot in probe order instead of stopping at the first empty one.
int find_slot(const g_hash_t *hash, const void *key) {
    unsigned index = home_slot(hash, key, hash->size);
    for (int visited = 0; visited < hash->size; visited++) {
        g_hash_entry_t *entry = hash->slots[index];
        if (entry != NULL && keys_equal(hash, entry->key, key)) {
            return (int)index;
        }
        index = index + 1 == (unsigned)hash->size ? 0 : index + 1;
    }
    return -1;
}

// Some slot is always empty (count stays below size), so this ends.
unsigned free_slot(g_hash_entry_t **slots, int size, unsigned index) {
    while (slots[index] != NULL) {
        index = index + 1 == (unsigned)size ? 0 : index + 1;
    }
    return index;
}

int grow(g_hash_t *hash) {
    int size = hash->size * 2;
    g_hash_entry_t **slots = (g_hash_entry_t **)calloc((size_t)size, sizeof(g_hash_entry_t *));
    if (slots == NULL) {
        return -1;
    }
    for (int i = 0; i < hash->size; i++) {
        g_hash_entry_t *entry = hash->slots[i];
        if (entry != NULL) {
            slots[free_slot(slots, size, home_slot(hash, entry->key, size))] = entry;
        }
    }
    free(hash->slots);
    hash->slots = slots;
    hash->size = size;
    return 0;
}

} // namespace

extern "C" {

g_hash_t *g_hash_new(int size, g_hash_func_t hash_func, g_hash_equal_func_t equal,
                     g_hash_destroy_func_t destroy) {
    G_CHECK_ARG(size > 0, NULL);
    g_hash_t *hash = (g_hash_t *)calloc(1, sizeof(g_hash_t));
    if (hash == NULL) {
        return NULL;
    }
    hash->slots = (g_hash_entry_t **)calloc((size_t)size, sizeof(g_hash_entry_t *));
    if (hash->slots == NULL) {
        free(hash);
        return NULL;
    }
    hash->size = size;
    hash->hash = hash_func != NULL ? hash_func : g_hash_direct;
    hash->equal = equal;
    hash->destroy = destroy;
    return hash;
}

int g_hash_insert(g_hash_t *hash, const void *key, void *value) {
    G_CHECK_ARG(hash != NULL, -1);
    // The key may sit beyond a slot emptied by a removal: look everywhere, so
    // one key never has two entries.
    int found = find_slot(hash, key);
    if (found >= 0) {
        hash->slots[found]->key = (void *)key;
        hash->slots[found]->value = value;
        return 0;
    }
    if (hash->count >= hash->size - 1 && grow(hash) != 0) {
        return -1;
    }
    g_hash_entry_t *entry = (g_hash_entry_t *)malloc(sizeof(g_hash_entry_t));
    if (entry == NULL) {
        return -1;
    }
    entry->key = (void *)key;
    entry->value = value;
    hash->slots[free_slot(hash->slots, hash->size, home_slot(hash, key, hash->size))] = entry;
    hash->count++;
    return 0;
}

void *g_hash_find(g_hash_t *hash, const void *key) {
    G_CHECK_ARG(hash != NULL, NULL);
    int found = find_slot(hash, key);
    return found >= 0 ? hash->slots[found]->value : NULL;
}

int g_hash_remove(g_hash_t *hash, const void *key) {
    G_CHECK_ARG(hash != NULL, -1);
    int found = find_slot(hash, key);
    if (found < 0) {
        return -1;
    }
    g_hash_entry_t *entry = hash->slots[found];
    hash->slots[found] = NULL;
    hash->count--;
    if (hash->destroy != NULL) {
        hash->destroy(entry->key, entry->value);
    }
    free(entry);
    return 0;
}

int g_hash_count(g_hash_t *hash) {
    G_CHECK_ARG(hash != NULL, 0);
    return hash->count;
}

void g_hash_free(g_hash_t *hash) {
    G_CHECK_ARG_VOID(hash != NULL);
    for (int i = 0; i < hash->size; i++) {
        g_hash_entry_t *entry = hash->slots[i];
        if (entry != NULL) {
            if (hash->destroy != NULL) {
                hash->destroy(entry->key, entry->value);
            }
            free(entry);
        }
    }
    free(hash->slots);
    free(hash);
}

unsigned g_hash_str(const void *key) {
    const signed char *s = (const signed char *)key;
    if (*s == 0) {
        return 0;
    }
    unsigned h = (unsigned)(int)*s;
    for (s++; *s != 0; s++) {
        h = h * 31u + (unsigned)(int)*s;
    }
    return h;
}

int g_hash_str_equal(const void *a, const void *b) {
    return strcmp((const char *)a, (const char *)b) == 0 ? 1 : 0;
}

unsigned g_hash_int(const void *key) {
    return (unsigned)*(const int *)key;
}

int g_hash_int_equal(const void *a, const void *b) {
    return *(const int *)a == *(const int *)b ? 1 : 0;
}

unsigned g_hash_direct(const void *key) {
    return (unsigned)(uintptr_t)key;
}

int g_hash_direct_equal(const void *a, const void *b) {
    return a == b ? 1 : 0;
}

} // extern "C"
