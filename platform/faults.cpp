// Injected answers and call counts, so tests can drive the callers' retry and
// failure paths without a misbehaving chip.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "chipemu_internal.h"

namespace {

// Names accepted by known_call and counted by count_call; a name's position here becomes its count
// key (position + 1), so reordering the list changes the keys but not the totals that
// chipemu_call_count reports by name.
const char *const kCalls[] = {
    "RUACreateInstance", "RUADestroyInstance", "RUASetProperty", "RUAGetProperty",
    "RUAExchangeProperty", "RUAResetEvent", "RUAWaitForMultipleEvents", "RUAMalloc",
    "RUAFree", "RUASetAddressID", "RUAGetAddressID", "RUAReleaseAddress", "RUALock",
    "RUAUnLock", "RUAMap", "RUAUnMap", "DCCOpen", "DCCInitChainEx", "DCCClose",
    "DCCOpenOSDVideoSource", "DCCCloseVideoSource", "DCCGetOSDSurfaceInfo",
    "DCCGetOSDPictureInfo", "DCCGetScalerModuleID", "DCCSetSurfaceSource", "DCCSetStandard",
    "RMOpenBitmapFile", "RMBitmapToRaw", "RMCloseBitmapFile",
};

// One injected answer: a matching call returns status instead of running.
struct Rule {
    std::string call;
    // 0 matches every property of the call.
    uint32_t property;
    RMstatus status;
    int times;   // -1: for ever
    // Matching calls let through untouched before the rule starts answering; each one lets through
    // lowers it by one.
    int skip;
};

constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// Index of a call name in kCalls, -1 for none.
int call_index(const char *call)
{
    for (size_t i = 0; i < kCallCount; i++)
        if (strcmp(kCalls[i], call) == 0)
            return (int)i;
    return -1;
}

bool known_call(const char *call) { return call_index(call) >= 0; }

// Every stand-in call passes its name as a literal, so the string's address
// identifies it: a small table read without a lock spares a string search per
// call. Slots are filled under g_names_lock, the index before the name.
constexpr size_t kNameSlots = 128;
std::atomic<const char *> g_names[kNameSlots];
std::atomic<int> g_name_index[kNameSlots];
pthread_mutex_t g_names_lock = PTHREAD_MUTEX_INITIALIZER;

// Index of a call name in kCalls, found by its address in a lock-free open-addressing table, with
// a linear search as the fallback.
int cached_call_index(const char *call)
{
    // The low three bits of the address are dropped before the modulus.
    size_t first = ((uintptr_t)call >> 3) % kNameSlots;
    for (size_t n = 0, h = first; n < kNameSlots; n++, h = (h + 1) % kNameSlots) {
        const char *seen = g_names[h].load(std::memory_order_acquire);
        if (seen == call)
            return g_name_index[h].load(std::memory_order_relaxed);
        // Slots are never emptied, so an empty slot means the name was never stored further along
        // this probe.
        if (!seen)
            break;
    }
    // The string search runs before the lock is taken, so other threads are not held up by it.
    int index = call_index(call);
    pthread_mutex_lock(&g_names_lock);
    // The probe runs again under the lock because another thread may have stored the same name
    // since the lock-free pass.
    for (size_t n = 0, h = first; n < kNameSlots; n++, h = (h + 1) % kNameSlots) {
        const char *seen = g_names[h].load(std::memory_order_relaxed);
        if (seen == call)
            break;
        if (!seen) {
            g_name_index[h].store(index, std::memory_order_relaxed);
            // The release store publishes the name only after its index is written, so a reader
            // that sees the name through its acquire load also sees the index.
            g_names[h].store(call, std::memory_order_release);
            break;
        }
    }
    pthread_mutex_unlock(&g_names_lock);
    // When all 128 slots are taken, nothing is cached and every later lookup of the name repeats
    // the search.
    return index;
}

// Call counts by (call, property), kept without a lock: slots are claimed
// once and never given back, and a clear only zeroes the counts.
constexpr size_t kCountSlots = 1024;
struct CountSlot {
    std::atomic<uint64_t> key;   // (call index + 1) << 32 | property; 0: free
    std::atomic<uint32_t> count;
};
CountSlot g_counts[kCountSlots];

void count_call(int index, uint32_t property)
{
    if (index < 0)
        return;
    // The call index is stored plus one, so no real key is 0, the value that marks a free slot.
    // For example, index 2 with property 7 gives 3 << 32 | 7.
    uint64_t key = ((uint64_t)(index + 1) << 32) | property;
    // Shifting the 64-bit product right by 54 keeps its top 10 bits, a start slot from 0 to 1023.
    size_t h = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 54) % kCountSlots;
    for (size_t n = 0; n < kCountSlots; n++, h = (h + 1) % kCountSlots) {
        CountSlot &slot = g_counts[h];
        uint64_t k = slot.key.load(std::memory_order_acquire);
        if (k == 0) {
            uint64_t expected = 0;
            // Claims a free slot. If another thread claims it first, expected receives that
            // thread's key, and counting goes on only if the key is the same one.
            if (slot.key.compare_exchange_strong(expected, key, std::memory_order_acq_rel))
                k = key;
            else
                k = expected;
        }
        if (k == key) {
            slot.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // Once all 1024 (call, property) pairs hold slots, a new pair's calls go uncounted, and
    // clearing does not free slots.
    CHIPEMU_LOG("call count table full, %s:%u not counted", kCalls[index], property);
}

struct Faults {
    // Guards env_read, rules and both hook pairs.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool env_read = false;
    std::vector<Rule> rules;
    chipemu_property_hook hook = nullptr;
    void *hook_user = nullptr;
    chipemu_call_hook call_hook = nullptr;
    void *call_hook_user = nullptr;
};

// Read without the lock on every call: the lock is taken only while the
// environment is unread or some rule exists, and for a set hook.
std::atomic<bool> g_plain{false};
// Mirror hook != nullptr, so calls skip the lock while no hook is set.
std::atomic<bool> g_hook_set{false};
std::atomic<bool> g_call_hook_set{false};
// Calls are counted from the first use of the test interface on (or from the
// start when CHIPEMU_FAULTS is set): a process that never asks pays nothing
// for the counts on its every engine record.
std::atomic<bool> g_counting{false};

Faults &faults()
{
    static Faults *f = new Faults;  // never destroyed: calls may come from atexit handlers
    return *f;
}

// Lock held.
void update_plain(Faults &f)
{
    // The lock is needed while the environment is unread. Even a rule used up to zero keeps this
    // false, because only an empty list counts.
    bool plain = f.env_read && f.rules.empty();
    g_plain.store(plain, std::memory_order_release);
    // g_quiet is set only while there are no rules and nothing is being counted.
    chipemu::g_quiet.store(plain && !g_counting.load(std::memory_order_relaxed), std::memory_order_release);
}

void start_counting()
{
    if (g_counting.load(std::memory_order_acquire))
        return;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    // Stored under the lock so that g_quiet, written by update_plain, cannot be overwritten by a
    // concurrent update_plain that read the old flag.
    g_counting.store(true, std::memory_order_release);
    update_plain(f);
    pthread_mutex_unlock(&f.lock);
}

void add_rule(Faults &f, const char *call, uint32_t property, RMstatus status, int times, int skip)
{
    f.rules.push_back(Rule{call, property, status, times, skip});
}

// "CALL[:PROPERTY]=STATUS[xTIMES][+SKIP]", comma separated.
void read_env(Faults &f)
{
    f.env_read = true;
    const char *env = getenv(CHIPEMU_FAULTS_ENV);
    if (!env || !*env)
        return;
    // Any non-empty variable starts counting, even when every rule in it is ignored.
    g_counting.store(true, std::memory_order_release);
    std::string all(env);
    size_t start = 0;
    // Using <= lets the last item run when the string ends without a comma. After it, start is
    // size + 1 and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            CHIPEMU_LOG("ignoring fault rule '%s'", item.c_str());
            continue;
        }
        std::string name = item.substr(0, eq);
        uint32_t property = 0;
        size_t colon = name.find(':');
        if (colon != std::string::npos) {
            property = (uint32_t)strtoul(name.c_str() + colon + 1, nullptr, 10);
            name.resize(colon);
        }
        const char *p = item.c_str() + eq + 1;
        char *rest = nullptr;
        // For example, "RUAGetProperty:4223=9x2+1" gives property 4223, status 9, times 2 and skip
        // 1. Without "x", times stays -1 and the rule never runs out.
        long status = strtol(p, &rest, 10);
        int times = -1, skip = 0;
        if (rest == p || !known_call(name.c_str())) {
            CHIPEMU_LOG("ignoring fault rule '%s'", item.c_str());
            continue;
        }
        if (*rest == 'x')
            times = (int)strtol(rest + 1, &rest, 10);
        if (*rest == '+')
            skip = (int)strtol(rest + 1, &rest, 10);
        add_rule(f, name.c_str(), property, (RMstatus)status, times, skip);
    }
}

}  // namespace

namespace chipemu {

std::atomic<bool> g_quiet{false};

// Runs the call hook, counts the call, then returns true with *status set when the newest matching
// rule fires. The hook is called outside the lock, so it may call back into this interface.
bool fault_check_slow(const char *call, uint32_t property, RMstatus *status)
{
    if (g_call_hook_set.load(std::memory_order_acquire)) {
        Faults &f = faults();
        pthread_mutex_lock(&f.lock);
        chipemu_call_hook hook = f.call_hook;
        void *user = f.call_hook_user;
        pthread_mutex_unlock(&f.lock);
        if (hook)
            hook(user, call);
    }
    if (g_counting.load(std::memory_order_acquire))
        count_call(cached_call_index(call), property);
    // The environment has been read and no rules exist, so no rule can fire.
    if (g_plain.load(std::memory_order_acquire))
        return false;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    if (!f.env_read)
        read_env(f);
    bool hit = false;
    // Scanned newest first: a later rule shadows an earlier one for the same call and property
    // until it is used up.
    for (auto it = f.rules.rbegin(); it != f.rules.rend(); ++it) {
        if (it->call != call || (it->property != 0 && it->property != property) || it->times == 0)
            continue;
        if (it->skip > 0) {
            it->skip--;
            continue;
        }
        if (it->times > 0)
            it->times--;
        *status = it->status;
        hit = true;
        break;
    }
    // Refreshes g_plain, which the first read of the environment may have made true.
    update_plain(f);
    pthread_mutex_unlock(&f.lock);
    return hit;
}

void notify_property(uint32_t module, uint32_t property, const void *record, uint32_t size)
{
    if (!g_hook_set.load(std::memory_order_acquire))
        return;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    chipemu_property_hook hook = f.hook;
    void *user = f.hook_user;
    pthread_mutex_unlock(&f.lock);
    if (hook)
        hook(user, module, property, record, size);
}

}  // namespace chipemu

extern "C" {

// Returns -1 for a null or unknown call name. The environment is read first, so injected rules
// come after its rules and take precedence over them.
int chipemu_fault_inject(const char *call, uint32_t property, RMstatus status, int times, int skip)
{
    if (!call || !known_call(call))
        return -1;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    if (!f.env_read)
        read_env(f);
    g_counting.store(true, std::memory_order_release);
    // A negative skip is treated as 0, while a negative times is kept and means for ever.
    add_rule(f, call, property, status, times, skip < 0 ? 0 : skip);
    update_plain(f);
    pthread_mutex_unlock(&f.lock);
    return 0;
}

void chipemu_fault_clear(void)
{
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    // Marked read so that rules from the environment do not come back after a clear.
    f.env_read = true;
    f.rules.clear();
    g_counting.store(true, std::memory_order_release);
    // Keys stay, so a pair's slot is reused when it is counted again.
    for (CountSlot &slot : g_counts)
        slot.count.store(0, std::memory_order_relaxed);
    update_plain(f);
    pthread_mutex_unlock(&f.lock);
}

// Property 0 sums every property of the call. The first call starts counting, so earlier calls
// show as 0.
uint32_t chipemu_call_count(const char *call, uint32_t property)
{
    start_counting();
    if (!call)
        return 0;
    int index = call_index(call);
    if (index < 0)
        return 0;
    uint32_t n = 0;
    for (const CountSlot &slot : g_counts) {
        uint64_t key = slot.key.load(std::memory_order_acquire);
        // The key's top half is index + 1 and its low 32 bits are the property.
        if (key >> 32 == (uint64_t)(index + 1) && (property == 0 || (uint32_t)key == property))
            n += slot.count.load(std::memory_order_relaxed);
    }
    return n;
}

void chipemu_set_property_hook(chipemu_property_hook hook, void *user)
{
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    f.hook = hook;
    f.hook_user = user;
    // Written under the lock so that the flag and the stored pair change together.
    g_hook_set.store(hook != nullptr, std::memory_order_release);
    pthread_mutex_unlock(&f.lock);
}

void chipemu_set_call_hook(chipemu_call_hook hook, void *user)
{
    // Calls reach the slow check only while something asks for them.
    start_counting();
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    f.call_hook = hook;
    f.call_hook_user = user;
    g_call_hook_set.store(hook != nullptr, std::memory_order_release);
    pthread_mutex_unlock(&f.lock);
}

}  // extern "C"
