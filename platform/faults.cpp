// Injected answers and call counts, so tests can drive the callers' retry and
// failure paths without a misbehaving chip.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chipemu_internal.h"

namespace {

const char *const kCalls[] = {
    "RUACreateInstance", "RUADestroyInstance", "RUASetProperty", "RUAGetProperty",
    "RUAExchangeProperty", "RUAResetEvent", "RUAWaitForMultipleEvents", "RUAMalloc",
    "RUAFree", "RUASetAddressID", "RUAGetAddressID", "RUAReleaseAddress", "RUALock",
    "RUAUnLock", "RUAMap", "RUAUnMap", "DCCOpen", "DCCInitChainEx", "DCCClose",
    "DCCOpenOSDVideoSource", "DCCCloseVideoSource", "DCCGetOSDSurfaceInfo",
    "DCCGetOSDPictureInfo", "DCCGetScalerModuleID", "DCCSetSurfaceSource", "DCCSetStandard",
};

bool known_call(const char *call)
{
    for (const char *c : kCalls)
        if (strcmp(c, call) == 0)
            return true;
    return false;
}

struct Rule {
    std::string call;
    uint32_t property;
    RMstatus status;
    int times;   // -1: for ever
    int skip;
};

struct Faults {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool env_read = false;
    std::vector<Rule> rules;
    std::map<std::pair<std::string, uint32_t>, uint32_t> counts;
    chipemu_property_hook hook = nullptr;
    void *hook_user = nullptr;
};

Faults &faults()
{
    static Faults *f = new Faults;  // never destroyed: calls may come from atexit handlers
    return *f;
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
    std::string all(env);
    size_t start = 0;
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

bool fault_check(const char *call, uint32_t property, RMstatus *status)
{
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    if (!f.env_read)
        read_env(f);
    f.counts[{call, property}]++;
    bool hit = false;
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
    pthread_mutex_unlock(&f.lock);
    return hit;
}

void notify_property(uint32_t module, uint32_t property, const void *record, uint32_t size)
{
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

int chipemu_fault_inject(const char *call, uint32_t property, RMstatus status, int times, int skip)
{
    if (!call || !known_call(call))
        return -1;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    if (!f.env_read)
        read_env(f);
    add_rule(f, call, property, status, times, skip < 0 ? 0 : skip);
    pthread_mutex_unlock(&f.lock);
    return 0;
}

void chipemu_fault_clear(void)
{
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    f.env_read = true;
    f.rules.clear();
    f.counts.clear();
    pthread_mutex_unlock(&f.lock);
}

uint32_t chipemu_call_count(const char *call, uint32_t property)
{
    if (!call)
        return 0;
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    uint32_t n = 0;
    for (const auto &c : f.counts)
        if (c.first.first == call && (property == 0 || c.first.second == property))
            n += c.second;
    pthread_mutex_unlock(&f.lock);
    return n;
}

void chipemu_set_property_hook(chipemu_property_hook hook, void *user)
{
    Faults &f = faults();
    pthread_mutex_lock(&f.lock);
    f.hook = hook;
    f.hook_user = user;
    pthread_mutex_unlock(&f.lock);
}

}  // extern "C"
