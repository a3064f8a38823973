// Open-addressing hash tables with linear probing.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "basis.h"

namespace {

// An entry as the table allocates it: the public key and value, then the
// key's hash, so that growth and removal never hash a key again and a probe
// calls the equality function only on a matching hash.
struct stored_entry {
    g_hash_entry_t entry;
    unsigned hash;
};

stored_entry *stored(g_hash_entry_t *entry) {
    return reinterpret_cast<stored_entry *>(entry);
}

unsigned next_slot(unsigned index, int size) {
    return index + 1 == (unsigned)size ? 0 : index + 1;
}

// Every entry lies in the run of occupied slots that starts at its home slot
// (removal moves entries back to keep it so), so a search stops at the first
// empty slot: the slot of the key, or -1 with *empty set to where it would go.
int find_slot(const g_hash_t *hash, const void *key, unsigned code, unsigned *empty) {
    unsigned index = code % (unsigned)hash->size;
    for (g_hash_entry_t *entry; (entry = hash->slots[index]) != NULL;) {
        if (stored(entry)->hash == code &&
            (hash->equal != NULL ? hash->equal(entry->key, key) != 0 : entry->key == key)) {
            return (int)index;
        }
        index = next_slot(index, hash->size);
    }
    if (empty != NULL) {
        *empty = index;
    }
    return -1;
}

// Some slot is always empty (count stays below size), so this ends.
unsigned free_slot(g_hash_entry_t **slots, int size, unsigned code) {
    unsigned index = code % (unsigned)size;
    while (slots[index] != NULL) {
        index = next_slot(index, size);
    }
    return index;
}

// Linear probing slows down sharply as the table fills: grow before one more
// entry would take it past three quarters.
bool needs_growth(const g_hash_t *hash) {
    return ((long long)hash->count + 1) * 4 > (long long)hash->size * 3;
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
            slots[free_slot(slots, size, stored(entry)->hash)] = entry;
        }
    }
    free(hash->slots);
    hash->slots = slots;
    hash->size = size;
    return 0;
}

// Empties a slot and moves later entries of its run back into the gap where
// that keeps them reachable from their home slots (backward-shift deletion):
// no entry is ever separated from its home slot by an empty one.
void empty_slot(g_hash_t *hash, unsigned gap) {
    hash->slots[gap] = NULL;
    for (unsigned index = next_slot(gap, hash->size); hash->slots[index] != NULL;
         index = next_slot(index, hash->size)) {
        unsigned home = stored(hash->slots[index])->hash % (unsigned)hash->size;
        // An entry whose home lies cyclically in (gap, index] cannot move to
        // the gap, which would put it before its home slot.
        bool home_after_gap = gap <= index ? (home > gap && home <= index)
                                           : (home > gap || home <= index);
        if (!home_after_gap) {
            hash->slots[gap] = hash->slots[index];
            hash->slots[index] = NULL;
            gap = index;
        }
    }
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
    unsigned code = hash->hash(key);
    unsigned empty = 0;
    int found = find_slot(hash, key, code, &empty);
    if (found >= 0) {
        hash->slots[found]->key = (void *)key;
        hash->slots[found]->value = value;
        return 0;
    }
    if (needs_growth(hash)) {
        if (grow(hash) != 0) {
            return -1;
        }
        empty = free_slot(hash->slots, hash->size, code);
    }
    stored_entry *added = (stored_entry *)malloc(sizeof(stored_entry));
    if (added == NULL) {
        return -1;
    }
    added->entry.key = (void *)key;
    added->entry.value = value;
    added->hash = code;
    hash->slots[empty] = &added->entry;
    hash->count++;
    return 0;
}

void *g_hash_find(g_hash_t *hash, const void *key) {
    G_CHECK_ARG(hash != NULL, NULL);
    int found = find_slot(hash, key, hash->hash(key), NULL);
    return found >= 0 ? hash->slots[found]->value : NULL;
}

int g_hash_remove(g_hash_t *hash, const void *key) {
    G_CHECK_ARG(hash != NULL, -1);
    int found = find_slot(hash, key, hash->hash(key), NULL);
    if (found < 0) {
        return -1;
    }
    g_hash_entry_t *entry = hash->slots[found];
    empty_slot(hash, (unsigned)found);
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
