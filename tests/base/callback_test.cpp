// Callback lists and the module registry.
#include <map>

#include "test_support.h"

namespace {

// Collects the tags of the callbacks in the order they ran; it is passed as the execute argument,
// while each entry's data is its own tag.
struct Trace {
    std::vector<int> order;
};

// Callback shape: argument is what g_callback_execute was given and data is what the entry was
// added with; returning 0 lets the run go on.
int record(void *argument, void *data) {
    Trace *trace = (Trace *)argument;
    trace->order.push_back((int)(intptr_t)data);
    return 0;
}

// Records like record but returns 1, which ends the run at this entry.
int stop(void *argument, void *data) {
    record(argument, data);
    return 1;
}

// Packs a small int into the data pointer so that entries can be told apart by their tags.
void *tag(int n) {
    return (void *)(intptr_t)n;
}

TEST(CallbackTest, RunsInPriorityOrderStableForEqualPriorities) {
    g_callback_t *list = g_callback_new();
    ASSERT_EQ(g_callback_add(list, record, tag(1), 5), 0);
    ASSERT_EQ(g_callback_add(list, record, tag(2), 0), 0);
    ASSERT_EQ(g_callback_add(list, record, tag(3), 5), 0);
    ASSERT_EQ(g_callback_add(list, record, tag(4), -1), 0);
    Trace trace;
    EXPECT_EQ(g_callback_execute(list, &trace), 0);
    // Lowest priority runs first: 4 (-1), 2 (0), then 1 and 3, both at 5, in the order they were
    // added.
    EXPECT_EQ(trace.order, (std::vector<int>{4, 2, 1, 3}));
    g_callback_free(list);
}

TEST(CallbackTest, NonZeroResultStopsTheRest) {
    g_callback_t *list = g_callback_new();
    g_callback_add(list, record, tag(1), 0);
    g_callback_add(list, stop, tag(2), 1);
    g_callback_add(list, record, tag(3), 2);
    Trace trace;
    // stop returns 1 at priority 1, so execute reports -1 and entry 3 at priority 2 never runs.
    EXPECT_EQ(g_callback_execute(list, &trace), -1);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 2}));

    // Removal needs both function and data to match.
    EXPECT_EQ(g_callback_remove(list, stop, tag(9)), 0);
    trace.order.clear();
    g_callback_execute(list, &trace);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_callback_remove(list, stop, tag(2)), 0);
    trace.order.clear();
    // With stop gone nothing ends the run early, so execute returns 0 and 3 runs.
    EXPECT_EQ(g_callback_execute(list, &trace), 0);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 3}));
    g_callback_free(list);

    g_callback_t *empty = g_callback_new();
    // A list with no entries runs nothing and returns 0.
    EXPECT_EQ(g_callback_execute(empty, &trace), 0);
    g_callback_free(empty);
}

TEST(CallbackTest, RefusesNullListOrFunction) {
    LogCapture log(0);
    g_callback_t *list = g_callback_new();
    EXPECT_EQ(g_callback_add(NULL, record, NULL, 0), -1);
    EXPECT_EQ(g_callback_add(list, NULL, NULL, 0), -1);
    EXPECT_EQ(g_callback_remove(NULL, record, NULL), -1);
    EXPECT_EQ(g_callback_remove(list, NULL, NULL), -1);
    EXPECT_EQ(g_callback_execute(NULL, NULL), -1);
    EXPECT_TRUE(log.contains("'callback != NULL' FAILED."));
    EXPECT_TRUE(log.contains("'func != NULL' FAILED."));
    EXPECT_EQ(list->list, nullptr);
    g_callback_free(list);
}

// A list whose callbacks cancel entries of the same list while it runs, as a
// module cancelling its peer does; one may also run the list again inside.
struct CancelRun {
    g_callback_t *list;
    std::map<int, int> cancels; // entry -> entry it cancels at its next call
    int nests = 0;              // entry that runs the list once more inside
    std::vector<int> order;
};

// Records itself, then carries out the cancel or nested run its case planned; each plan is erased
// before it acts, so the nested run does not repeat it.
int cancelling(void *argument, void *data) {
    CancelRun *run = (CancelRun *)argument;
    int self = (int)(intptr_t)data;
    run->order.push_back(self);
    auto it = run->cancels.find(self);
    if (it != run->cancels.end()) {
        int victim = it->second;
        run->cancels.erase(it);
        EXPECT_EQ(g_callback_remove(run->list, cancelling, tag(victim)), 0);
    }
    if (run->nests == self) {
        run->nests = 0;
        // In the nested case entry 1 runs the list again: the inner run gives 1, 2, 3, 4, with 2
        // cancelling itself; the outer run then skips 2 and gives 3, 4, hence {1, 1, 2, 3, 4, 3,
        // 4}.
        EXPECT_EQ(g_callback_execute(run->list, run), 0);
    }
    return 0;
}

// Entries 1 to 4 get priorities equal to their ids and the list runs twice: 'first' shows that a
// cancelled entry not yet reached is skipped, 'second' that the running entry which cancelled
// itself still finished its call.
TEST(CallbackTest, EntriesCancelledDuringARunAreSkippedThenUnlinked) {
    struct Case {
        const char *what;
        std::map<int, int> cancels;
        int nests;
        std::vector<int> first, second;
    } cases[] = {
        {"a later entry", {{1, 3}}, 0, {1, 2, 4}, {1, 2, 4}},
        {"the next entry", {{2, 3}}, 0, {1, 2, 4}, {1, 2, 4}},
        {"itself", {{2, 2}}, 0, {1, 2, 3, 4}, {1, 3, 4}},
        {"an earlier entry", {{3, 1}}, 0, {1, 2, 3, 4}, {2, 3, 4}},
        {"the last entry, and itself", {{1, 4}, {3, 3}}, 0, {1, 2, 3}, {1, 2}},
        // The inner run cancels the entry the outer run takes next: it is
        // unlinked only once the outer run ends.
        {"inside a nested run", {{2, 2}}, 1, {1, 1, 2, 3, 4, 3, 4}, {1, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CancelRun run;
        run.list = g_callback_new();
        for (int id = 1; id <= 4; id++) {
            ASSERT_EQ(g_callback_add(run.list, cancelling, tag(id), id), 0);
        }
        run.cancels = c.cancels;
        run.nests = c.nests;
        EXPECT_EQ(g_callback_execute(run.list, &run), 0);
        EXPECT_EQ(run.order, c.first);
        // Checked between the runs: cancelled entries must be gone from the node list once the
        // outer execute returns.
        EXPECT_EQ(g_list_length(run.list->list), (int)c.second.size()) << "not unlinked";
        run.order.clear();
        EXPECT_EQ(g_callback_execute(run.list, &run), 0);
        EXPECT_EQ(run.order, c.second);
        g_callback_free(run.list);
    }
}

TEST(CallbackTest, ModuleRegistry) {
    Trace trace;
    // Before g_module_init, registering fails with -1, while execute and cancel on the empty
    // registry return 0.
    EXPECT_EQ(g_module_callback_register(7, record, tag(1), 0), -1);
    EXPECT_EQ(g_module_callback_execute(7, &trace), 0);
    EXPECT_EQ(g_module_callback_cancel(7, record, tag(1)), 0);

    ASSERT_EQ(g_module_init(), 0);
    EXPECT_EQ(g_module_callback_register(7, record, tag(1), 3), 0);
    EXPECT_EQ(g_module_callback_register(7, record, tag(2), -3), 0);
    EXPECT_EQ(g_module_callback_register(-2, stop, tag(5), 0), 0);
    EXPECT_EQ(g_module_callback_register(8, NULL, tag(5), 0), -1);
    EXPECT_EQ(g_module_callback_execute(7, &trace), 0);
    EXPECT_EQ(g_module_callback_execute(-2, &trace), -1);
    EXPECT_EQ(g_module_callback_execute(99, &trace), 0);
    // Module 7 ran 2 (-3) before 1 (3), module -2 ran stop and returned -1, and module 99, with
    // nothing registered, returned 0 and recorded nothing.
    EXPECT_EQ(trace.order, (std::vector<int>{2, 1, 5}));

    EXPECT_EQ(g_module_callback_cancel(7, record, tag(2)), 0);
    EXPECT_EQ(g_module_callback_cancel(99, record, tag(2)), 0);
    trace.order.clear();
    g_module_callback_execute(7, &trace);
    EXPECT_EQ(trace.order, (std::vector<int>{1}));

    // After cleanup nothing runs and registering fails again, as before init.
    g_module_cleanup();
    trace.order.clear();
    EXPECT_EQ(g_module_callback_execute(7, &trace), 0);
    EXPECT_TRUE(trace.order.empty());
    EXPECT_EQ(g_module_callback_register(7, record, tag(1), 0), -1);
}

} // namespace
