// Chip-access instances: property routing and events.
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "chipemu_internal.h"
#include "display_options.h"

namespace chipemu {

namespace {

// A slot word holds a module id in its high 32 bits and that module's signalled event bits in its
// low 32 bits.
uint32_t slot_module(uint64_t word) { return (uint32_t)(word >> 32); }
uint32_t slot_signalled(uint64_t word) { return (uint32_t)word; }
uint64_t slot_load(const EventSlot &slot) { return __atomic_load_n(&slot.word, __ATOMIC_ACQUIRE); }
// On a failed exchange *seen is refreshed with the slot's current word, so callers recompute from
// it and retry.
bool slot_replace(EventSlot &slot, uint64_t *seen, uint64_t word)
{
    return __atomic_compare_exchange_n(&slot.word, seen, word, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

}  // namespace

// Callers in this file hold rua->lock. The slot already naming module is preferred, then the first
// slot with no bits signalled, then slot 0; every waiter is then woken to look again.
void signal_event(RUA *rua, uint32_t module, uint32_t mask)
{
    if (mask == 0)
        return;
    EventSlot *slot = nullptr;
    for (int i = 0; i < kMaxEventSlots && !slot; i++)
        if (slot_module(slot_load(rua->events[i])) == module)
            slot = &rua->events[i];
    for (int i = 0; i < kMaxEventSlots && !slot; i++)
        if (slot_signalled(slot_load(rua->events[i])) == 0)
            slot = &rua->events[i];
    if (!slot)
        slot = &rua->events[0];  // more signalled modules than slots: a waiter times out and retries
    // A wait may take events from the slot meanwhile, without the lock.
    uint64_t seen = slot_load(*slot), word;
    do {
        // Example: slot word (3 << 32) | 0x2 with module 3 and mask 0x1 gives (3 << 32) | 0x3; a
        // slot naming another module has its bits dropped.
        uint32_t kept = slot_module(seen) == module ? slot_signalled(seen) : 0;
        word = (uint64_t)module << 32 | (kept | mask);
    } while (!slot_replace(*slot, &seen, word));
    pthread_cond_broadcast(&rua->cond);
}

namespace {

// Engine modules have low byte 32 and an engine number below kEngineCount above it: module 288 is
// 1 * 256 + 32, so index 1.
bool engine_index(uint32_t module, uint32_t *index)
{
    if ((module & 0xFFu) != RUA_MODULE_GFX_CLASS || (module >> 8) >= kEngineCount)
        return false;
    *index = module >> 8;
    return true;
}

// Any other nonzero module, such as the mixer 12, counts as a display module.
bool display_module(uint32_t module)
{
    return module != RUA_MODULE_SYSTEM && module != RUA_MODULE_DISPLAY &&
           (module & 0xFFu) != RUA_MODULE_GFX_CLASS && module != 0;
}

bool display_property(uint32_t property) { return property >= 6000 && property < 6200; }

// Takes the first signalled event of the list; safe with or without the lock.
bool take_consumed(RUA *rua, RUAEvent *events, uint32_t count, uint32_t *index)
{
    // Events are tried in list order, so the earliest signalled one wins and its position is
    // stored. Only that event's mask bits are cleared; when another thread changes the slot the
    // loop retries on the new word, and stops once the module or bits no longer match.
    for (uint32_t e = 0; e < count; e++) {
        for (int i = 0; i < kMaxEventSlots; i++) {
            EventSlot &slot = rua->events[i];
            uint64_t seen = slot_load(slot);
            while (slot_module(seen) == events[e].ModuleID &&
                   (slot_signalled(seen) & events[e].Mask)) {
                if (slot_replace(slot, &seen, seen & ~(uint64_t)events[e].Mask)) {
                    if (index)
                        *index = e;
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

}  // namespace chipemu

using namespace chipemu;

extern "C" {

RMstatus RUACreateInstance(RUA **rua, uint32_t chip_number)
{
    RMstatus injected;
    // When fault_check answers true its status is returned as is, with *rua cleared when given.
    if (fault_check("RUACreateInstance", 0, &injected)) {
        if (rua)
            *rua = nullptr;
        return injected;
    }
    if (!rua)
        return RM_FAILED;
    *rua = nullptr;
    if (chip_number != 0) {
        CHIPEMU_LOG("no chip number %u", chip_number);
        return RM_FAILED;
    }
    // Only chip 0 exists, and attach() must succeed before the instance is allocated.
    if (!attach())
        return RM_FAILED;
    RUA *r = new RUA;
    memset(r->events, 0, sizeof r->events);
    memset(r->engines, 0, sizeof r->engines);
    r->all_engines_taken_said = false;
    pthread_mutex_init(&r->lock, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The wait computes its deadline with CLOCK_MONOTONIC, so the condition must use the same
    // clock; changes to wall-clock time then do not stretch or cut a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&r->cond, &attr);
    pthread_condattr_destroy(&attr);
    *rua = r;
    return RM_DONE;
}

RMstatus RUADestroyInstance(RUA *rua)
{
    RMstatus injected;
    if (fault_check("RUADestroyInstance", 0, &injected))
        return injected;
    if (!rua)
        return RM_FAILED;
    // Engines are released while the lock still exists, and detach() comes last, after the
    // instance is gone.
    engine_release(rua);
    pthread_cond_destroy(&rua->cond);
    pthread_mutex_destroy(&rua->lock);
    delete rua;
    detach();
    return RM_DONE;
}

RMstatus RUASetProperty(RUA *rua, uint32_t module, uint32_t property, const void *record,
                        uint32_t size, uint32_t flags)
{
    (void)flags;
    // notify_property runs before the fault check, so it sees every call, including those answered
    // with an injected status.
    notify_property(module, property, record, size);
    RMstatus status;
    if (fault_check("RUASetProperty", property, &status)) {
        // An injected RM_PENDING still signals the module's event (an engine's own bit, or display
        // module 3's update bits), so a caller waiting before its retry is woken.
        if (status == RM_PENDING && rua) {
            // A busy module drains and signals; the caller's wait then ends.
            uint32_t index;
            pthread_mutex_lock(&rua->lock);
            if (engine_index(module, &index))
                signal_event(rua, module, RUA_GFX_EVENT_MASK);
            else
                signal_event(rua, RUA_MODULE_DISPLAY, getDisplayUpdateEvent(module));
            pthread_mutex_unlock(&rua->lock);
        }
        return status;
    }
    if (!rua || (size && !record))
        return RM_FAILED;
    uint32_t index;
    if (engine_index(module, &index)) {
        pthread_mutex_lock(&rua->lock);
        status = engine_set(rua, index, property, record, size);
        if (status == RM_DONE)
            signal_event(rua, module, RUA_GFX_EVENT_MASK);
        pthread_mutex_unlock(&rua->lock);
        return status;
    }
    if (display_module(module) && display_property(property)) {
        // display_set runs without the lock; only the signal to module 3 takes it.
        status = display_set(module, property, record, size);
        if (status == RM_DONE) {
            pthread_mutex_lock(&rua->lock);
            signal_event(rua, RUA_MODULE_DISPLAY, getDisplayUpdateEvent(module));
            pthread_mutex_unlock(&rua->lock);
        }
        return status;
    }
    CHIPEMU_LOG("module %u has no settable property %u", module, property);
    return RM_FAILED;
}

RMstatus RUAGetProperty(RUA *rua, uint32_t module, uint32_t property, void *out, uint32_t size)
{
    RMstatus status;
    if (fault_check("RUAGetProperty", property, &status))
        return status;
    if (!rua || (size && !out))
        return RM_FAILED;
    if (display_module(module) && display_property(property))
        return display_get(module, property, out, size);
    CHIPEMU_LOG("module %u has no readable property %u", module, property);
    return RM_FAILED;
}

RMstatus RUAExchangeProperty(RUA *rua, uint32_t module, uint32_t property, const void *in,
                             uint32_t in_size, void *out, uint32_t out_size)
{
    RMstatus status;
    if (fault_check("RUAExchangeProperty", property, &status))
        return status;
    // Every exchange reads a 32-bit argument from the first four bytes of in, copied with memcpy
    // so in need not be aligned.
    if (!rua || !in || !out || in_size < 4)
        return RM_FAILED;
    uint32_t arg;
    memcpy(&arg, in, 4);
    // The argument must name the engine class 32; too small an out falls through to RM_FAILED.
    if (module == RUA_MODULE_SYSTEM && property == RUA_PROP_SYSTEM_ENGINE_COUNT &&
        arg == RUA_MODULE_GFX_CLASS && out_size >= 4) {
        uint32_t count = kEngineCount;
        memcpy(out, &count, 4);
        return RM_DONE;
    }
    if (module == RUA_MODULE_GFX_CLASS && property == RUA_PROP_GFX_WORK_SIZES &&
        out_size >= sizeof(RUAGfxWorkSizes)) {
        // Fixed work sizes: 0x10000 cached and 0x4000 uncached bytes; the argument is not checked
        // here.
        RUAGfxWorkSizes sizes = {0x10000, 0x4000};
        memcpy(out, &sizes, sizeof sizes);
        return RM_DONE;
    }
    if (module == RUA_MODULE_MIXER && property == RUA_PROP_MIXER_INPUT_INDEX && out_size >= 4) {
        uint32_t index = scaler_input_index(arg);
        // scaler_input_index answers 0 for a module that is no scaler of the mixer.
        if (index == 0) {
            CHIPEMU_LOG("module %u is no scaler of the mixer", arg);
            return RM_FAILED;
        }
        memcpy(out, &index, 4);
        return RM_DONE;
    }
    if (module == RUA_MODULE_DISPLAY && property == RUA_PROP_PICTURE_INFO &&
        out_size >= sizeof(RUAPictureInfo)) {
        // The argument is a chip address; the whole RUAPictureInfo must lie inside chip memory
        // before it is copied out through pointer().
        if (!range_ok(arg, sizeof(RUAPictureInfo))) {
            CHIPEMU_LOG("picture address 0x%08X outside chip memory", arg);
            return RM_FAILED;
        }
        memcpy(out, pointer(arg), sizeof(RUAPictureInfo));
        return RM_DONE;
    }
    CHIPEMU_LOG("module %u has no exchange property %u (argument %u)", module, property, arg);
    return RM_FAILED;
}

RMstatus RUAResetEvent(RUA *rua, RUAEvent *event)
{
    RMstatus status;
    if (fault_check("RUAResetEvent", 0, &status))
        return status;
    if (!rua || !event)
        return RM_FAILED;
    pthread_mutex_lock(&rua->lock);
    // The loop retries because a lock-free wait may take bits meanwhile. RM_DONE is answered even
    // when no slot named the module.
    for (int i = 0; i < kMaxEventSlots; i++) {
        EventSlot &slot = rua->events[i];
        uint64_t seen = slot_load(slot);
        while (slot_module(seen) == event->ModuleID &&
               !slot_replace(slot, &seen, seen & ~(uint64_t)event->Mask)) {
        }
    }
    pthread_mutex_unlock(&rua->lock);
    return RM_DONE;
}

RMstatus RUAWaitForMultipleEvents(RUA *rua, RUAEvent *events, uint32_t count,
                                  uint32_t timeout_microseconds, uint32_t *index)
{
    RMstatus status;
    if (fault_check("RUAWaitForMultipleEvents", 0, &status))
        return status;
    if (!rua || !events || count == 0)
        return RM_FAILED;
    // The usual wait finds its event already signalled: it takes it without
    // the lock, and the clock is read only when it has to sleep.
    if (take_consumed(rua, events, count, index))
        return RM_DONE;
    // Signals are sent under this lock, so none can fall between this second check and
    // pthread_cond_timedwait releasing the lock.
    pthread_mutex_lock(&rua->lock);
    status = RM_TIMEOUT;
    if (take_consumed(rua, events, count, index)) {
        status = RM_DONE;
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // Example: 1,500,000 µs adds 1 s and 500,000,000 ns; a tv_nsec of 700,000,000 then reaches
        // 1,200,000,000, which the carry turns into one more second and 200,000,000 ns. A timeout
        // of 0 gives a deadline already past.
        deadline.tv_sec += timeout_microseconds / 1000000;
        deadline.tv_nsec += (long)(timeout_microseconds % 1000000) * 1000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000;
        }
        for (;;) {
            if (pthread_cond_timedwait(&rua->cond, &rua->lock, &deadline) == ETIMEDOUT) {
                // One last look on timeout reports an event signalled right at the deadline as
                // RM_DONE.
                if (take_consumed(rua, events, count, index))
                    status = RM_DONE;
                break;
            }
            if (take_consumed(rua, events, count, index)) {
                status = RM_DONE;
                break;
            }
        }
    }
    pthread_mutex_unlock(&rua->lock);
    return status;
}

}  // extern "C"
