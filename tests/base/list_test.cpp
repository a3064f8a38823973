// Doubly linked lists: every change returns the head, links stay consistent.
#include "test_support.h"

namespace {

// Fixed storage so each value v has a stable address &items[v]; the tests compare and store these
// pointers, and values() dereferences them back to v.
int items[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Builds the list by appending in order; g_list_append returns the head, so reassigning list keeps
// it, and the first call with NULL creates the list.
g_list_t *make(std::initializer_list<int> values) {
    g_list_t *list = NULL;
    for (int v : values) {
        list = g_list_append(list, &items[v]);
    }
    return list;
}

// The values along next, checking every prev link on the way.
std::vector<int> values(g_list_t *list) {
    std::vector<int> out;
    // Seeded with list->prev so a walk that starts mid-chain still checks the first node against
    // its real predecessor; for a head this is NULL.
    g_list_t *prev = list != NULL ? list->prev : NULL;
    for (g_list_t *node = list; node != NULL; node = node->next) {
        // EXPECT rather than ASSERT, so the walk continues and still collects every value after a
        // bad link.
        EXPECT_EQ(node->prev, prev) << "broken prev link at " << out.size();
        out.push_back(*(int *)node->data);
        prev = node;
    }
    return out;
}

TEST(ListTest, AppendKeepsTheHead) {
    g_list_t *list = g_list_append(NULL, &items[1]);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->prev, nullptr);
    EXPECT_EQ(g_list_append(list, &items[2]), list);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
    g_list_free(list);
}

struct InsertBeforeCase {
    int position;
    std::vector<int> result;
    bool new_head;
};

TEST(ListTest, InsertBeforePositions) {
    // Position 0 puts 9 first and changes the head; positions at or past the length (3, 7) and
    // negative ones (-1) all append, e.g. 7 on {1,2,3} gives {1,2,3,9}.
    const InsertBeforeCase cases[] = {
        {0, {9, 1, 2, 3}, true},  {1, {1, 9, 2, 3}, false}, {2, {1, 2, 9, 3}, false},
        {3, {1, 2, 3, 9}, false}, {7, {1, 2, 3, 9}, false}, {-1, {1, 2, 3, 9}, false},
    };
    for (const InsertBeforeCase &c : cases) {
        g_list_t *list = make({1, 2, 3});
        g_list_t *head = g_list_insert_before(list, &items[9], c.position);
        EXPECT_EQ(values(head), c.result) << c.position;
        // The returned head differs from the original only when the new node went in front.
        EXPECT_EQ(head != list, c.new_head) << c.position;
        EXPECT_EQ(head->prev, nullptr);
        g_list_free(head);
    }
    // A NULL list with any position yields a one-node list.
    g_list_t *single = g_list_insert_before(NULL, &items[4], 3);
    EXPECT_EQ(values(single), (std::vector<int>{4}));
    g_list_free(single);
}

TEST(ListTest, PrependAndInsertInTheMiddle) {
    g_list_t *list = make({1, 3});
    // Prepending to the second node puts 2 between 1 and 3 while 1 stays the head, so values(list)
    // below sees {1,2,3}.
    g_list_t *added = g_list_prepend(list->next, &items[2]);
    // Holds only if the head's next is now the added node.
    EXPECT_EQ(added->next, list->next->next);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
    // g_list_insert places the item right after the given node and returns that node, so 7 follows
    // 1 and 8 follows the old last.
    EXPECT_EQ(g_list_insert(list, &items[7]), list);
    EXPECT_EQ(values(list), (std::vector<int>{1, 7, 2, 3}));
    g_list_t *last = g_list_last(list);
    EXPECT_EQ(g_list_insert(last, &items[8]), last);
    EXPECT_EQ(values(list), (std::vector<int>{1, 7, 2, 3, 8}));
    g_list_t *head = g_list_prepend(list, &items[0]);
    EXPECT_EQ(values(head), (std::vector<int>{0, 1, 7, 2, 3, 8}));
    g_list_free(head);
}

struct RemoveCase {
    int remove;
    std::vector<int> result;
};

TEST(ListTest, RemoveFirstMatch) {
    // Only the first match goes: removing 1 from {1,2,1,3} drops the head and leaves the later 1,
    // while absent 5 leaves the list unchanged.
    const RemoveCase cases[] = {
        {1, {2, 1, 3}},
        {2, {1, 1, 3}},
        {3, {1, 2, 1}},
        {5, {1, 2, 1, 3}},
    };
    for (const RemoveCase &c : cases) {
        g_list_t *list = make({1, 2, 1, 3});
        list = g_list_remove(list, &items[c.remove]);
        EXPECT_EQ(values(list), c.result) << c.remove;
        g_list_free(list);
    }
    g_list_t *one = make({4});
    // Removing the only node empties the list.
    EXPECT_EQ(g_list_remove(one, &items[4]), nullptr);
}

TEST(ListTest, RemoveLinkOfHeadAndMiddle) {
    g_list_t *list = make({1, 2, 3});
    g_list_t *head = list;
    g_list_t *second = list->next;
    // Detaches without freeing and clears both links, so head can then be freed as a one-node
    // list.
    list = g_list_remove_link(list, head);
    EXPECT_EQ(list, second);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->prev, nullptr);
    EXPECT_EQ(values(list), (std::vector<int>{2, 3}));
    g_list_free(head);

    EXPECT_EQ(g_list_remove_link(list, NULL), list);
    list = g_list_delete_link(list, list->next);
    EXPECT_EQ(values(list), (std::vector<int>{2}));
    g_list_free(list);
}

TEST(ListTest, LookupsAndNth) {
    g_list_t *list = make({5, 6, 7});
    EXPECT_EQ(g_list_length(list), 3);
    EXPECT_EQ(g_list_length(NULL), 0);
    EXPECT_EQ(g_list_nth(list, 0), list);
    // A negative index gives the head; index 3 on three nodes is past the end.
    EXPECT_EQ(g_list_nth(list, -3), list);
    EXPECT_EQ(g_list_nth(list, 2)->data, &items[7]);
    EXPECT_EQ(g_list_nth(list, 3), nullptr);
    EXPECT_EQ(g_list_index(list, &items[6]), 1);
    EXPECT_EQ(g_list_index(list, &items[1]), -1);
    EXPECT_EQ(g_list_find(list, &items[7]), g_list_last(list));
    EXPECT_EQ(g_list_find(list, &items[1]), nullptr);
    EXPECT_EQ(g_list_first(g_list_last(list)), list);
    EXPECT_EQ(g_list_first(NULL), nullptr);
    EXPECT_EQ(g_list_last(NULL), nullptr);
    g_list_free(list);
}

TEST(ListTest, CopyAndReverse) {
    g_list_t *list = make({1, 2, 3, 4});
    g_list_t *copy = g_list_copy(list);
    EXPECT_NE(copy, list);
    EXPECT_EQ(values(copy), (std::vector<int>{1, 2, 3, 4}));
    g_list_t *last = g_list_last(copy);
    // Reverse reuses the copy's nodes and returns its old last node; the original list, with
    // separate nodes, is untouched.
    g_list_t *reversed = g_list_reverse(copy);
    EXPECT_EQ(reversed, last);
    EXPECT_EQ(values(reversed), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(g_list_copy(NULL), nullptr);
    EXPECT_EQ(g_list_reverse(NULL), nullptr);
    g_list_free(reversed);
    g_list_free(list);
}

struct Deleter {
    // Points at the caller's variable so the callback can store the new head after each removal.
    g_list_t **list;
    std::vector<int> seen;
};

void delete_current(void *data, void *user) {
    Deleter *d = (Deleter *)user;
    // Values are unique here, so removing by data drops exactly the node being visited.
    d->seen.push_back(*(int *)data);
    *d->list = g_list_remove(*d->list, data);
}

TEST(ListTest, ForeachMayDeleteTheNodeItIsGiven) {
    g_list_t *list = make({1, 2, 3});
    Deleter d{&list, {}};
    // The walk must still reach 2 and 3 after each visited node is removed.
    g_list_foreach(list, delete_current, &d);
    EXPECT_EQ(d.seen, (std::vector<int>{1, 2, 3}));
    // Every node was removed by the callback, so nothing is left to free.
    EXPECT_EQ(list, nullptr);
}

} // namespace
