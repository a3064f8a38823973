// Callback lists and the module registry.
#include "test_support.h"

namespace {

struct Trace {
    std::vector<int> order;
};

int record(void *argument, void *data) {
    Trace *trace = (Trace *)argument;
    trace->order.push_back((int)(intptr_t)data);
    return 0;
}

int stop(void *argument, void *data) {
    record(argument, data);
    return 1;
}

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
    EXPECT_EQ(trace.order, (std::vector<int>{4, 2, 1, 3}));
    g_callback_free(list);
}

TEST(CallbackTest, NonZeroResultStopsTheRest) {
    g_callback_t *list = g_callback_new();
    g_callback_add(list, record, tag(1), 0);
    g_callback_add(list, stop, tag(2), 1);
    g_callback_add(list, record, tag(3), 2);
    Trace trace;
    EXPECT_EQ(g_callback_execute(list, &trace), -1);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 2}));

    // Removal needs both function and data to match.
    EXPECT_EQ(g_callback_remove(list, stop, tag(9)), 0);
    trace.order.clear();
    g_callback_execute(list, &trace);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(g_callback_remove(list, stop, tag(2)), 0);
    trace.order.clear();
    EXPECT_EQ(g_callback_execute(list, &trace), 0);
    EXPECT_EQ(trace.order, (std::vector<int>{1, 3}));
    g_callback_free(list);

    g_callback_t *empty = g_callback_new();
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

TEST(CallbackTest, ModuleRegistry) {
    Trace trace;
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
    EXPECT_EQ(trace.order, (std::vector<int>{2, 1, 5}));

    EXPECT_EQ(g_module_callback_cancel(7, record, tag(2)), 0);
    EXPECT_EQ(g_module_callback_cancel(99, record, tag(2)), 0);
    trace.order.clear();
    g_module_callback_execute(7, &trace);
    EXPECT_EQ(trace.order, (std::vector<int>{1}));

    g_module_cleanup();
    trace.order.clear();
    EXPECT_EQ(g_module_callback_execute(7, &trace), 0);
    EXPECT_TRUE(trace.order.empty());
    EXPECT_EQ(g_module_callback_register(7, record, tag(1), 0), -1);
}

} // namespace
