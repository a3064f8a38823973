/* Private to the chip platform stand-in: the shared header of chip memory,
 * the per-process mapping, instances, faults and logging. */
#ifndef CHIPEMU_INTERNAL_H
#define CHIPEMU_INTERNAL_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>

#include "chipemu_test.h"
#include "dcc.h"
#include "gfx_engine.h"
#include "rua.h"

#define CHIPEMU_LOG(...) chipemu::log_line(__FILE_NAME__, __func__, __LINE__, __VA_ARGS__)

namespace chipemu {

void log_line(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

constexpr uint32_t kMagic = 0x43484950u;       /* set last, once the header is ready */
constexpr uint32_t kVersion = 5;
constexpr uint32_t kMaxBlocks = 4096;
constexpr uint32_t kBlockAlign = 64;
/* One per process that draws (the display owner and each client): more than
 * the largest pool of the display owner has blocks for clients. */
constexpr uint32_t kEngineCount = 16;
constexpr uint32_t kMaxDisplayProps = 256;
constexpr uint32_t kDisplayPropBytes = 48;
constexpr uint32_t kMaxScalerLinks = 16;
constexpr uint32_t kMaxRoutes = 8;
/* Holds of blocks by processes other than their owners: a few for each
 * client of the display owner (its pool, the OSD), with room for clients
 * of owners that have gone. */
constexpr uint32_t kMaxHolds = 256;
constexpr uint32_t kMinMemorySize = 1u << 20;
constexpr uint32_t kMaxMemorySize = 1u << 30;

/* A pid is valid only in its PID namespace: another namespace has another
 * id, or none, for the same process. Each holder is recorded with the
 * namespace its pid belongs to (recorded_namespace()). */
struct Block {
    uint32_t offset;
    uint32_t size;
    int32_t owner;      /* pid of the allocating process */
    uint32_t id;        /* RUASetAddressID tag of the owner, 0 for none */
    uint64_t owner_ns;  /* the PID namespace of owner */
};

/* The process that opened an engine; pid 0 for none. */
struct EngineHolder {
    int32_t pid;
    uint32_t reserved;
    uint64_t pid_ns;
};

/* A process, not the owner of a block, that may write into it: a client of
 * the display owner holds the owner's pool (its own block and the owner's
 * window buffers lie there) and the OSD it copies to. While the holder
 * runs, the block is handed to nobody else: freed by its owner, or left by
 * an owner that ended, it stays allocated without an owner until its last
 * holder has ended or given it back. */
struct Hold {
    uint32_t offset;    /* of the held block */
    int32_t pid;
    uint64_t pid_ns;
};

/* Entries before count are in force; one is written before count takes it
 * in, so a process that dies mid-change leaves no half-written hold. */
struct HoldTable {
    uint32_t count;
    uint32_t reserved;
    Hold holds[kMaxHolds];
};

/* Blocks sorted by offset. */
struct BlockTable {
    uint32_t count;
    Block blocks[kMaxBlocks];
};

struct DisplayProp {
    uint32_t module;
    uint32_t property;
    uint32_t size;
    uint8_t data[kDisplayPropBytes];
};

struct ScalerLink {
    uint32_t scaler;
    uint32_t picture_address;   /* 0: no source */
};

/* At offset 0 of the shared object; everything after heap_offset is handed
 * out by RUAMalloc. Every process of the user can write it: nothing in it is
 * used before trusted_header() has checked it against this process's own
 * mapping. */
struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    uint32_t heap_offset;
    pthread_mutex_t mutex;      /* process-shared, robust */
    /* The block table in force is tables[active]; a change is written into
     * the other one and published by one aligned store of active, so a
     * process that dies mid-change leaves the table in force whole. */
    uint32_t active;
    BlockTable tables[2];
    EngineHolder engine_holders[kEngineCount];
    uint32_t prop_count;
    DisplayProp props[kMaxDisplayProps];
    ScalerLink links[kMaxScalerLinks];
    uint32_t standards[kMaxRoutes];
    chipemu_osd_info osd;
    uint32_t osd_picture_address;
    uint32_t owner_generation;  /* chipemu_next_owner_generation */
    HoldTable holds;
};

/* Maps chip memory for the first instance of the process (creating and
 * initialising it when it does not exist); false when that fails. */
bool attach();
/* Drops one user; the last one unmaps. */
void detach();
Header *header();
/* True when chip memory exists (some process created it). */
bool object_exists();
uint32_t memory_size();
/* Where the allocatable part begins, as this process laid the header out. */
uint32_t heap_offset();

/* True when [address, address + size) lies inside the allocatable part. */
bool range_ok(uint64_t address, uint64_t size);
/* CPU pointer of a chip address (no check). */
uint8_t *pointer(uint32_t address);
/* Chip address of a CPU pointer, 0 when it is not inside the mapping. */
uint32_t address_of(const void *p);

/* Locks the header's mutex; recovers it when its owner died. */
class HeaderLock {
public:
    HeaderLock();
    ~HeaderLock();
    HeaderLock(const HeaderLock &) = delete;
    HeaderLock &operator=(const HeaderLock &) = delete;
};

/* This process's PID namespace: the inode of /proc/self/ns/pid, 0 when it
 * cannot be read. */
uint64_t pid_namespace();
/* True unless the process of pid, recorded in the PID namespace pid_ns, is
 * known to have ended: its whole thread group is gone. A pid of another
 * namespace than this process's cannot be looked at and counts as alive. */
bool process_alive(int32_t pid, uint64_t pid_ns);
/* When the process of pid, recorded in the PID namespace pid_ns, started, in
 * clock ticks after the machine's boot: a pid taken again by a later process
 * has another. 0 when it cannot be told (another namespace, no /proc of this
 * namespace, no such process). */
uint64_t process_start_time(int32_t pid, uint64_t pid_ns);
/* What this process records as its namespace beside its pid: its PID
 * namespace, or, when that cannot be told (no /proc), a mark of its own
 * that no other process records. */
uint64_t recorded_namespace();
/* pid_ns names a PID namespace, not the mark of a process that cannot tell
 * its own. */
bool namespace_known(uint64_t pid_ns);
/* The holder recorded as (pid, pid_ns) is this process. */
bool held_here(int32_t pid, uint64_t pid_ns);
/* pid_ns is known and is this process's PID namespace: only then can a
 * holder's id be looked up here. */
bool same_pid_namespace(uint64_t pid_ns);
/* Where the chip memory mapped now lies in the file system
 * ("/dev/shm/chipemu"). */
std::string object_path();

/* The header's counts, sizes and offsets checked against this process's
 * mapping and the tables' bounds (header locked by the caller): the header,
 * or NULL with a log line when another process has damaged it. */
Header *trusted_header();
/* The block table in force (of a trusted header) and the spare one that a
 * change is written into before publish_blocks() puts it in force. */
const BlockTable &blocks_in_force(const Header *h);
BlockTable &spare_blocks(Header *h);
void publish_blocks(Header *h);

/* A live process other than this one that has the display chain open (and
 * shows the OSD); 0 when none
 * (header locked by the caller). */
int32_t other_osd_owner(Header *h);

/* Allocator (header locked and trusted by the caller). */
/* Gives back what processes that ended held; true when a block was freed. */
bool reap_dead(Header *h);
/* A block held by this process. */
uint32_t alloc_block(uint32_t size);
/* Frees the block at address; one that other live processes hold stays
 * allocated, without an owner, until they end or give it back. */
bool free_block(uint32_t address);
/* This process holds the block that contains address (header locked by
 * the caller): false when no block does or no hold is left. */
bool hold_block(uint32_t address);
/* This process gives back its hold of the block that contains address, or
 * every hold it has for address 0 (header locked by the caller). */
void release_holds(uint32_t address);
/* For the line of a refused allocation: the bytes that stay allocated only
 * for holders whose owners have gone, and those holders' ids, in out ("" when
 * there are none). */
void describe_held(Header *h, char *out, size_t size);

/* Injected answers: true with *status set when the call is to fail now.
 * Until a test configures rules or asks for call counts this is one load. */
extern std::atomic<bool> g_quiet;
bool fault_check_slow(const char *call, uint32_t property, RMstatus *status);
inline bool fault_check(const char *call, uint32_t property, RMstatus *status)
{
    if (__builtin_expect(g_quiet.load(std::memory_order_acquire), 1))
        return false;
    return fault_check_slow(call, property, status);
}
void notify_property(uint32_t module, uint32_t property, const void *record, uint32_t size);

/* Engine state of one opened engine module in one instance. */
struct Surface {
    uint32_t format;        /* 0 until 4219 */
    uint32_t line_length;
    uint32_t address;
    uint32_t key;
};

struct Engine {
    bool open;
    Surface surfaces[4];
    uint8_t global_alpha;
    bool global_alpha_on;
};

// A module (high half) and the events signalled to it (low half) in one
// word: changed under the instance lock, but taken by a wait with atomic
// operations, so that a wait whose event is already signalled (every
// engine record's) needs no lock.
struct EventSlot {
    uint64_t word;
};

constexpr int kMaxEventSlots = 32;

}  // namespace chipemu

struct RUA {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    chipemu::EventSlot events[chipemu::kMaxEventSlots];
    chipemu::Engine engines[chipemu::kEngineCount];
    /* An open refused because every engine was taken has been logged; a
     * start tries the engines one by one and needs to read it once. */
    bool all_engines_taken_said;
};

namespace chipemu {
void signal_event(RUA *rua, uint32_t module, uint32_t mask);
/* Runs one engine property (instance locked by the caller). */
RMstatus engine_set(RUA *rua, uint32_t index, uint32_t property, const void *record, uint32_t size);
void engine_release(RUA *rua);
/* Display module properties kept in the header. */
RMstatus display_set(uint32_t module, uint32_t property, const void *record, uint32_t size);
RMstatus display_get(uint32_t module, uint32_t property, void *out, uint32_t size);
uint32_t scaler_input_index(uint32_t scaler_module);
}  // namespace chipemu

#endif
