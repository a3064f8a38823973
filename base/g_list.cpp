// Doubly linked lists of untyped pointers; every call returns the new head.
#include <stdlib.h>

#include "basis.h"

extern "C" {

// Both links start NULL, so the node is a one-element list by itself; when allocation fails NULL
// comes back, and the callers below then return the list they were given unchanged.
g_list_t *g_list_node_new(void *data) {
    g_list_t *node = (g_list_t *)malloc(sizeof(g_list_t));
    if (node != NULL) {
        node->next = NULL;
        node->prev = NULL;
        node->data = data;
    }
    return node;
}

// Walks to the tail with g_list_last on each call; the head passed in is returned, except that an
// empty list gets the new node as its head.
g_list_t *g_list_append(g_list_t *list, void *data) {
    g_list_t *node = g_list_node_new(data);
    if (node == NULL) {
        return list;
    }
    if (list == NULL) {
        return node;
    }
    g_list_t *last = g_list_last(list);
    last->next = node;
    node->prev = last;
    return list;
}

// When list is not the head of its chain, the node is spliced between list and its predecessor, so
// the node returned is then not the head of the whole chain.
g_list_t *g_list_prepend(g_list_t *list, void *data) {
    g_list_t *node = g_list_node_new(data);
    if (node == NULL) {
        return list;
    }
    if (list != NULL) {
        node->prev = list->prev;
        if (list->prev != NULL) {
            list->prev->next = node;
        }
        list->prev = node;
        node->next = list;
    }
    return node;
}

// Links the node right after list, not at the end of the chain, and returns the list pointer it
// was given.
g_list_t *g_list_insert(g_list_t *list, void *data) {
    g_list_t *node = g_list_node_new(data);
    if (node == NULL) {
        return list;
    }
    if (list == NULL) {
        return node;
    }
    node->prev = list;
    node->next = list->next;
    if (list->next != NULL) {
        list->next->prev = node;
    }
    list->next = node;
    return list;
}

// Position 0 prepends; a negative position, or one at or past the length (g_list_nth gives NULL),
// appends. For position 2 in A-B-C the node goes before C, giving A-B-X-C.
g_list_t *g_list_insert_before(g_list_t *list, void *data, int position) {
    if (position == 0) {
        return g_list_prepend(list, data);
    }
    g_list_t *at = position > 0 ? g_list_nth(list, position) : NULL;
    if (at == NULL) {
        return g_list_append(list, data);
    }
    // at has a predecessor here because position > 0, so prepend splices the node between the two
    // and its return value is not needed.
    g_list_prepend(at, data);
    return list;
}

// Matches by pointer and removes only the first match; if data is absent, g_list_find gives NULL,
// which g_list_remove_link and free both accept, so the list comes back unchanged.
g_list_t *g_list_remove(g_list_t *list, const void *data) {
    return g_list_delete_link(list, g_list_find(list, data));
}

// The node is cleared of its links but not freed; if it was the head, its successor becomes the
// head returned.
g_list_t *g_list_remove_link(g_list_t *list, g_list_t *node) {
    if (node == NULL) {
        return list;
    }
    if (node->prev != NULL) {
        node->prev->next = node->next;
    }
    if (node->next != NULL) {
        node->next->prev = node->prev;
    }
    if (node == list) {
        list = list->next;
    }
    node->next = NULL;
    node->prev = NULL;
    return list;
}

g_list_t *g_list_delete_link(g_list_t *list, g_list_t *node) {
    list = g_list_remove_link(list, node);
    free(node);
    return list;
}

void g_list_free(g_list_t *list) {
    while (list != NULL) {
        g_list_t *next = list->next;
        free(list);
        list = next;
    }
}

// A shallow copy that shares the data pointers; if a node cannot be allocated the copy stops there
// and the nodes made so far are returned.
g_list_t *g_list_copy(g_list_t *list) {
    g_list_t *head = NULL;
    g_list_t *tail = NULL;
    for (; list != NULL; list = list->next) {
        g_list_t *node = g_list_node_new(list->data);
        if (node == NULL) {
            break;
        }
        if (tail == NULL) {
            head = node;
        } else {
            tail->next = node;
            node->prev = tail;
        }
        tail = node;
    }
    return head;
}

// Swaps next and prev in each node; the last node visited, the old tail, is the new head. A-B-C
// becomes C-B-A, and NULL stays NULL.
g_list_t *g_list_reverse(g_list_t *list) {
    g_list_t *last = NULL;
    while (list != NULL) {
        last = list;
        list = last->next;
        last->next = last->prev;
        last->prev = list;
    }
    return last;
}

// Compares data pointers, not the data they point to.
g_list_t *g_list_find(g_list_t *list, const void *data) {
    for (; list != NULL; list = list->next) {
        if (list->data == data) {
            return list;
        }
    }
    return NULL;
}

int g_list_index(g_list_t *list, const void *data) {
    for (int i = 0; list != NULL; list = list->next, i++) {
        if (list->data == data) {
            return i;
        }
    }
    return -1;
}

// An n of 0 or less gives list itself; an n at or past the length gives NULL.
g_list_t *g_list_nth(g_list_t *list, int n) {
    while (n > 0 && list != NULL) {
        list = list->next;
        n--;
    }
    return list;
}

g_list_t *g_list_first(g_list_t *node) {
    if (node != NULL) {
        while (node->prev != NULL) {
            node = node->prev;
        }
    }
    return node;
}

g_list_t *g_list_last(g_list_t *node) {
    if (node != NULL) {
        while (node->next != NULL) {
            node = node->next;
        }
    }
    return node;
}

int g_list_length(g_list_t *list) {
    int length = 0;
    for (; list != NULL; list = list->next) {
        length++;
    }
    return length;
}

void g_list_foreach(g_list_t *list, void (*func)(void *data, void *user_data), void *user_data) {
    while (list != NULL) {
        g_list_t *next = list->next; // func may delete the node it is given
        func(list->data, user_data);
        list = next;
    }
}

} // extern "C"
