// Chip memory: one POSIX shared-memory object that every process with an
// instance maps, so the display owner and its clients see the same bytes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "chipemu_internal.h"

namespace chipemu {

void log_line(const char *file, const char *func, int line, const char *fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    fprintf(stderr, "[%-30s | %-20s | %d] CHIPEMU : %s\n", file, func, line, message);
}

namespace {

struct ProcessMapping {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    int users = 0;
    uint8_t *base = nullptr;
    uint32_t size = 0;
    uint32_t heap_offset = 0;
    std::string configured_name;
    uint32_t configured_size = 0;
    /* The name of the object mapped now; fixed while it is mapped. */
    char mapped_name[256] = "";
};

ProcessMapping g_map;

std::string shm_name()
{
    if (!g_map.configured_name.empty())
        return g_map.configured_name;
    const char *env = getenv(CHIPEMU_SHM_NAME_ENV);
    if (env && env[0] == '/' && strchr(env + 1, '/') == nullptr && strlen(env) < 200)
        return env;
    return "/chipemu";
}

uint32_t wanted_size()
{
    uint64_t size = g_map.configured_size;
    if (size == 0) {
        const char *env = getenv(CHIPEMU_MEMORY_SIZE_ENV);
        if (env && *env)
            size = strtoull(env, nullptr, 0);
    }
    if (size == 0)
        size = CHIPEMU_DEFAULT_MEMORY_SIZE;
    if (size < kMinMemorySize)
        size = kMinMemorySize;
    if (size > kMaxMemorySize)
        size = kMaxMemorySize;
    return (uint32_t)(size & ~(uint64_t)(kBlockAlign - 1));
}

// The header's own size rounded to a page: the same in every process built
// from these sources, so no process takes the header's word for it.
constexpr uint32_t kHeapOffset = (uint32_t)((sizeof(Header) + 4095) & ~(size_t)4095);

size_t page_size() { return (size_t)sysconf(_SC_PAGESIZE); }

// The mapping of chip memory with a guard page before and after it.
size_t guarded_size(uint32_t size)
{
    size_t page = page_size();
    return ((size_t)size + page - 1) / page * page + 2 * page;
}

void init_header(Header *h, uint32_t size)
{
    memset(h, 0, sizeof *h);
    h->version = kVersion;
    h->size = size;
    h->heap_offset = kHeapOffset;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

std::string user_name(uid_t uid)
{
    char buffer[1024];
    struct passwd entry;
    struct passwd *found = nullptr;
    std::string id = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

// Chip memory that another user made is that user's to read and write: a
// process drawing into it would show that user its screen. Only this
// user's and root's is mapped.
bool owned_by_this_user(int fd, const std::string &name)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        CHIPEMU_LOG("cannot look at chip memory %s: %s", name.c_str(), strerror(errno));
        return false;
    }
    if (st.st_uid == geteuid() || st.st_uid == 0)
        return true;
    CHIPEMU_LOG("chip memory %s belongs to another user, %s (this process runs as %s): refused; remove /dev/shm%s "
                "as that user or root once none of its processes runs, or name other chip memory in %s",
                name.c_str(), user_name(st.st_uid).c_str(), user_name(geteuid()).c_str(), name.c_str(),
                CHIPEMU_SHM_NAME_ENV);
    return false;
}

bool map_object()
{
    std::string name = shm_name();
    bool creator = true;
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        creator = false;
        fd = shm_open(name.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) {
        CHIPEMU_LOG("cannot open chip memory %s: %s", name.c_str(), strerror(errno));
        return false;
    }
    if (!creator && !owned_by_this_user(fd, name)) {
        close(fd);
        return false;
    }
    uint32_t size = 0;
    if (creator) {
        size = wanted_size();
        if (ftruncate(fd, size) != 0) {
            CHIPEMU_LOG("cannot size chip memory %s: %s", name.c_str(), strerror(errno));
            close(fd);
            shm_unlink(name.c_str());
            return false;
        }
    } else {
        // The creator sizes the object right after creating it; wait for that.
        for (int i = 0; i < 2000; i++) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_size >= (off_t)kHeapOffset) {
                if (st.st_size > (off_t)kMaxMemorySize) {
                    CHIPEMU_LOG("chip memory %s is larger than any chip", name.c_str());
                    close(fd);
                    return false;
                }
                size = (uint32_t)st.st_size;
                break;
            }
            usleep(1000);
        }
        if (size == 0) {
            CHIPEMU_LOG("chip memory %s was never sized", name.c_str());
            close(fd);
            return false;
        }
    }
    // Chip memory lies between two inaccessible pages: an access just outside
    // it faults at once instead of touching whatever else the process mapped.
    void *area = mmap(nullptr, guarded_size(size), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void *p = area == MAP_FAILED ? MAP_FAILED
                                 : mmap((uint8_t *)area + page_size(), size, PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_FIXED, fd, 0);
    close(fd);
    if (p == MAP_FAILED && area != MAP_FAILED)
        munmap(area, guarded_size(size));
    if (p == MAP_FAILED) {
        CHIPEMU_LOG("cannot map chip memory %s: %s", name.c_str(), strerror(errno));
        return false;
    }
    Header *h = (Header *)p;
    if (creator) {
        init_header(h, size);
    } else {
        int waited = 0;
        while (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic && waited < 2000) {
            usleep(1000);
            waited++;
        }
        const uint32_t version = h->version;
        if (h->magic == kMagic && version != kVersion) {
            // Left by a process of another version (chip memory outlives its
            // processes): its header is laid out otherwise.
            CHIPEMU_LOG("chip memory %s was made by another version of the chip stand-in (header version %u, this "
                        "one's %u): remove /dev/shm%s once no process of that version uses it",
                        name.c_str(), version, kVersion, name.c_str());
            munmap((uint8_t *)p - page_size(), guarded_size(size));
            return false;
        }
        if (h->magic != kMagic || h->size != size || h->heap_offset != kHeapOffset) {
            CHIPEMU_LOG("chip memory %s has no valid header", name.c_str());
            munmap((uint8_t *)p - page_size(), guarded_size(size));
            return false;
        }
    }
    snprintf(g_map.mapped_name, sizeof g_map.mapped_name, "%s", name.c_str());
    g_map.base = (uint8_t *)p;
    g_map.size = size;
    g_map.heap_offset = kHeapOffset;
    return true;
}

}  // namespace

bool attach()
{
    pthread_mutex_lock(&g_map.lock);
    bool ok = true;
    if (g_map.users == 0 && (ok = map_object())) {
        // Chip memory outlives its processes: a display owner started after
        // a crash finds what the dead one held given back.
        HeaderLock lock;
        if (Header *h = trusted_header())
            reap_dead(h);
    }
    if (ok)
        g_map.users++;
    pthread_mutex_unlock(&g_map.lock);
    return ok;
}

void detach()
{
    pthread_mutex_lock(&g_map.lock);
    if (g_map.users > 0 && --g_map.users == 0) {
        munmap(g_map.base - page_size(), guarded_size(g_map.size));
        g_map.base = nullptr;
        g_map.size = 0;
    }
    pthread_mutex_unlock(&g_map.lock);
}

bool object_exists()
{
    pthread_mutex_lock(&g_map.lock);
    std::string name = shm_name();
    pthread_mutex_unlock(&g_map.lock);
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

Header *header() { return (Header *)g_map.base; }
uint32_t memory_size() { return g_map.size; }
uint32_t heap_offset() { return g_map.heap_offset; }

bool range_ok(uint64_t address, uint64_t size)
{
    if (!g_map.base)
        return false;
    uint64_t start = (uint64_t)CHIPEMU_ADDRESS_BASE + g_map.heap_offset;
    uint64_t end = (uint64_t)CHIPEMU_ADDRESS_BASE + g_map.size;
    return address >= start && address <= end && size <= end - address;
}

uint8_t *pointer(uint32_t address) { return g_map.base + (address - CHIPEMU_ADDRESS_BASE); }

uint32_t address_of(const void *p)
{
    const uint8_t *b = (const uint8_t *)p;
    if (!g_map.base || b < g_map.base || b >= g_map.base + g_map.size)
        return 0;
    return CHIPEMU_ADDRESS_BASE + (uint32_t)(b - g_map.base);
}

HeaderLock::HeaderLock()
{
    int rc = pthread_mutex_lock(&header()->mutex);
    if (rc == EOWNERDEAD) {
        // The holder died, perhaps mid-update. The block table it was
        // changing was the spare one, not the one in force; the display
        // property table publishes its count after the entry; single fields
        // are written whole. Anything else the header holds is checked
        // before use (trusted_header).
        CHIPEMU_LOG("recovering the chip memory lock of a process that died");
        pthread_mutex_consistent(&header()->mutex);
    }
}

HeaderLock::~HeaderLock() { pthread_mutex_unlock(&header()->mutex); }

uint64_t pid_namespace()
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? (uint64_t)st.st_ino : 0;
}

namespace {

// Marks a recorded namespace that stands for no namespace but for one
// process that cannot tell its own: inode numbers never reach this bit.
constexpr uint64_t kUnknownNamespace = 1ull << 63;
uint64_t g_own_mark = 0;

void new_own_mark()
{
    uint64_t mark = 0;
    if (getrandom(&mark, sizeof mark, 0) != (ssize_t)sizeof mark) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        mark = ((uint64_t)getpid() << 32) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)now.tv_sec << 20) ^
               (uint64_t)(uintptr_t)&mark;
    }
    g_own_mark = mark | kUnknownNamespace;
}

}  // namespace

uint64_t recorded_namespace()
{
    const uint64_t ns = pid_namespace();
    if (ns != 0)
        return ns;
    // Without /proc two processes of the same pid (pid 1 of two containers)
    // would record the same: each records a mark of its own instead, made
    // anew in a forked child, which is another process.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        new_own_mark();
        pthread_atfork(nullptr, nullptr, new_own_mark);
    });
    return g_own_mark;
}

bool namespace_known(uint64_t pid_ns) { return pid_ns != 0 && (pid_ns & kUnknownNamespace) == 0; }

bool held_here(int32_t pid, uint64_t pid_ns) { return pid == (int32_t)getpid() && pid_ns == recorded_namespace(); }

bool same_pid_namespace(uint64_t pid_ns) { return namespace_known(pid_ns) && pid_ns == pid_namespace(); }

// Without the mapping's lock: callers hold the header's lock, which attach()
// takes inside the mapping's.
std::string object_path() { return std::string("/dev/shm") + g_map.mapped_name; }

namespace {

// /proc shows the processes of this process's PID namespace. A process
// started in a new namespace without a /proc of its own finds the ids of
// another namespace there.
bool proc_is_own()
{
    char link[32];
    ssize_t n = readlink("/proc/self", link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    return atoi(link) == (int)getpid();
}

// Whether a thread of pid's group other than its leader is listed; true when
// that cannot be told.
bool other_thread_listed(int32_t pid)
{
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *tasks = opendir(path);
    if (!tasks)
        return errno != ENOENT && errno != ESRCH;
    bool listed = false;
    while (struct dirent *e = readdir(tasks)) {
        int tid = atoi(e->d_name);
        if (tid > 0 && tid != pid) {
            listed = true;
            break;
        }
    }
    closedir(tasks);
    return listed;
}

// The fields of /proc/PID/stat after the process's name, from its state on;
// false when they cannot be read.
bool stat_fields(int32_t pid, char *out, size_t size)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n <= 0)
        return false;
    out[n] = '\0';
    // "pid (name) state ...": the name may hold any character, ')' too.
    const char *end = strrchr(out, ')');
    if (!end || end[1] != ' ')
        return false;
    memmove(out, end + 2, strlen(end + 2) + 1);
    return true;
}

}  // namespace

bool process_alive(int32_t pid, uint64_t pid_ns)
{
    if (pid <= 0)
        return false;
    // The id of another namespace names another process here, or none:
    // whether its holder runs cannot be told from here, and what it holds
    // is never taken back. Without /proc a namespace cannot be told (0):
    // two processes that both record 0 may live in two namespaces.
    if (!same_pid_namespace(pid_ns))
        return true;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    if (!proc_is_own())
        return true;
    // A process that ended stays in the process table until its parent waits
    // for it, for ever when that parent is gone and nothing reaps orphans; it
    // holds nothing any more.
    // kill() found the process: a /proc mounted with hidepid does not show
    // another user's processes, and one that has just ended is seen so by
    // the next look.
    char fields[1024];
    if (!stat_fields(pid, fields, sizeof fields) || (fields[0] != 'Z' && fields[0] != 'X'))
        return true;
    // The state is the thread-group leader's: it waits as a zombie from the
    // end of the main thread on, while the process's other threads run.
    return other_thread_listed(pid);
}

uint64_t process_start_time(int32_t pid, uint64_t pid_ns)
{
    char fields[1024];
    if (pid <= 0 || pid_ns != pid_namespace() || !proc_is_own() || !stat_fields(pid, fields, sizeof fields))
        return 0;
    // From the state on, the start time is the 20th field.
    const char *p = fields;
    for (int i = 1; i < 20 && p; i++)
        if ((p = strchr(p, ' ')) != nullptr)
            p++;
    return p ? strtoull(p, nullptr, 10) : 0;
}

namespace {

uint32_t first_fit(const BlockTable &t, uint32_t size, uint32_t *slot)
{
    uint32_t at = heap_offset();
    for (uint32_t i = 0; i <= t.count; i++) {
        uint32_t next = i < t.count ? t.blocks[i].offset : memory_size();
        if (next >= at && next - at >= size) {
            *slot = i;
            return at;
        }
        if (i < t.count)
            at = t.blocks[i].offset + t.blocks[i].size;
    }
    return 0;
}

// Remembers the answers for the few owners a table holds, so a long table
// does not look at the same process again for every block.
class Liveness {
public:
    bool alive(int32_t pid, uint64_t pid_ns)
    {
        for (int i = 0; i < count_; i++)
            if (pids_[i] == pid && namespaces_[i] == pid_ns)
                return alive_[i];
        bool a = process_alive(pid, pid_ns);
        int slot = count_ < kSlots ? count_++ : (int)((uint32_t)pid % kSlots);
        pids_[slot] = pid;
        namespaces_[slot] = pid_ns;
        alive_[slot] = a;
        return a;
    }

private:
    static constexpr int kSlots = 16;
    int32_t pids_[kSlots];
    uint64_t namespaces_[kSlots];
    bool alive_[kSlots];
    int count_ = 0;
};

const char *damage(const Header *h)
{
    if (h->active > 1)
        return "the block table in force is out of range";
    const BlockTable &t = h->tables[h->active];
    if (t.count > kMaxBlocks)
        return "the block count is beyond its table";
    uint64_t end = heap_offset();
    for (uint32_t i = 0; i < t.count; i++) {
        const Block &b = t.blocks[i];
        if (b.size == 0 || b.offset < end || b.offset % kBlockAlign != 0 ||
            (uint64_t)b.offset + b.size > memory_size())
            return "a block lies outside chip memory or across another";
        end = (uint64_t)b.offset + b.size;
    }
    if (h->prop_count > kMaxDisplayProps)
        return "the display property count is beyond its table";
    if (h->holds.count > kMaxHolds)
        return "the hold count is beyond its table";
    for (uint32_t i = 0; i < h->prop_count; i++)
        if (h->props[i].size > kDisplayPropBytes)
            return "a display property is longer than its record";
    return nullptr;
}

}  // namespace

Header *trusted_header()
{
    Header *h = header();
    // Sizes and offsets are this process's own (memory_size, heap_offset):
    // the header's copies of them are never read.
    if (const char *why = damage(h)) {
        CHIPEMU_LOG("chip memory header damaged by another process (%s): refused", why);
        return nullptr;
    }
    return h;
}

const BlockTable &blocks_in_force(const Header *h) { return h->tables[h->active]; }

BlockTable &spare_blocks(Header *h) { return h->tables[h->active ^ 1]; }

void publish_blocks(Header *h) { __atomic_store_n(&h->active, h->active ^ 1, __ATOMIC_RELEASE); }

int32_t other_osd_owner(Header *h)
{
    int32_t pid = h->osd.owner_pid;
    uint64_t pid_ns = h->osd.owner_pid_namespace;
    if (pid == 0 || held_here(pid, pid_ns) || !process_alive(pid, pid_ns))
        return 0;
    return pid;
}

namespace {

int32_t block_at_offset(const BlockTable &t, uint32_t offset)
{
    for (uint32_t i = 0; i < t.count; i++)
        if (t.blocks[i].offset == offset)
            return (int32_t)i;
    return -1;
}

// The block that address lies in, -1 for none.
int32_t block_around(const BlockTable &t, uint64_t address)
{
    if (address < CHIPEMU_ADDRESS_BASE)
        return -1;
    uint64_t offset = address - CHIPEMU_ADDRESS_BASE;
    for (uint32_t i = 0; i < t.count; i++)
        if (offset >= t.blocks[i].offset && offset < (uint64_t)t.blocks[i].offset + t.blocks[i].size)
            return (int32_t)i;
    return -1;
}

// The last entry takes the place of the one removed: a process that dies
// between the two stores leaves that entry twice, which holds nothing more.
void remove_hold(Header *h, uint32_t i)
{
    uint32_t last = h->holds.count - 1;
    if (i != last)
        h->holds.holds[i] = h->holds.holds[last];
    __atomic_store_n(&h->holds.count, last, __ATOMIC_RELEASE);
}

// Holds of processes that ended, and any that name no block (left by a
// process that died while it freed one), go.
void drop_idle_holds(Header *h, Liveness &live)
{
    const BlockTable &t = blocks_in_force(h);
    for (uint32_t i = h->holds.count; i-- > 0;) {
        const Hold &hold = h->holds.holds[i];
        if (!live.alive(hold.pid, hold.pid_ns) || block_at_offset(t, hold.offset) < 0)
            remove_hold(h, i);
    }
}

bool held(const Header *h, uint32_t offset)
{
    for (uint32_t i = 0; i < h->holds.count; i++)
        if (h->holds.holds[i].offset == offset)
            return true;
    return false;
}

// The live processes other than this one that hold the block at offset,
// as a list of ids in out; their number.
int other_holders(const Header *h, uint32_t offset, Liveness &live, char *out, size_t size)
{
    int n = 0;
    size_t used = 0;
    if (size)
        out[0] = '\0';
    for (uint32_t i = 0; i < h->holds.count; i++) {
        const Hold &hold = h->holds.holds[i];
        if (hold.offset != offset || held_here(hold.pid, hold.pid_ns) || !live.alive(hold.pid, hold.pid_ns))
            continue;
        n++;
        if (used < size) {
            int w = snprintf(out + used, size - used, "%s%d", n > 1 ? ", " : "", (int)hold.pid);
            used += w > 0 ? (size_t)w : 0;
        }
    }
    return n;
}

}  // namespace

// What processes that ended held can never be given back by them: their
// blocks, the OSD they showed (its pixels are among those blocks) and the
// engines they had open. Only holders of this process's PID namespace can
// be seen to have ended. A block that a live process holds stays, whether
// its owner ended or freed it.
bool reap_dead(Header *h)
{
    Liveness live;
    drop_idle_holds(h, live);
    const BlockTable &t = blocks_in_force(h);
    BlockTable &next = spare_blocks(h);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < t.count; i++)
        if (live.alive(t.blocks[i].owner, t.blocks[i].owner_ns) || held(h, t.blocks[i].offset))
            next.blocks[kept++] = t.blocks[i];
    bool any = kept != t.count;
    if (any) {
        next.count = kept;
        publish_blocks(h);
    }
    if (h->osd.owner_pid && !live.alive(h->osd.owner_pid, h->osd.owner_pid_namespace)) {
        for (ScalerLink &l : h->links)
            if (l.picture_address == h->osd_picture_address)
                l.picture_address = 0;
        memset(&h->osd, 0, sizeof h->osd);
        h->osd_picture_address = 0;
    }
    for (EngineHolder &holder : h->engine_holders)
        if (holder.pid != 0 && !live.alive(holder.pid, holder.pid_ns))
            holder = EngineHolder{};
    return any;
}

uint32_t alloc_block(uint32_t size)
{
    Header *h = trusted_header();
    if (!h || size == 0 || size > memory_size())
        return 0;
    uint32_t rounded = (size + kBlockAlign - 1) & ~(kBlockAlign - 1);
    if (blocks_in_force(h).count >= kMaxBlocks && !reap_dead(h))
        return 0;
    uint32_t slot = 0;
    uint32_t offset = first_fit(blocks_in_force(h), rounded, &slot);
    if (offset == 0 && reap_dead(h))
        offset = first_fit(blocks_in_force(h), rounded, &slot);
    if (offset == 0)
        return 0;
    const BlockTable &t = blocks_in_force(h);
    BlockTable &next = spare_blocks(h);
    memcpy(next.blocks, t.blocks, slot * sizeof(Block));
    next.blocks[slot] = Block{offset, rounded, (int32_t)getpid(), 0, recorded_namespace()};
    memcpy(&next.blocks[slot + 1], &t.blocks[slot], (t.count - slot) * sizeof(Block));
    next.count = t.count + 1;
    publish_blocks(h);
    return CHIPEMU_ADDRESS_BASE + offset;
}

static int32_t find_block(const BlockTable &t, uint32_t address)
{
    if (address < CHIPEMU_ADDRESS_BASE)
        return -1;
    return block_at_offset(t, address - CHIPEMU_ADDRESS_BASE);
}

// A block freed while others still write into it (clients of a display
// owner that stops while one of them is stopped inside a drawing, or keeps
// a mapping) is kept for them: it no longer belongs to its owner, and no
// allocation is given its place until the last holder has gone.
static bool keep_for_holders(Header *h, int32_t i)
{
    const BlockTable &t = blocks_in_force(h);
    Liveness live;
    char holders[160];
    if (other_holders(h, t.blocks[i].offset, live, holders, sizeof holders) == 0)
        return false;
    BlockTable &next = spare_blocks(h);
    memcpy(next.blocks, t.blocks, t.count * sizeof(Block));
    next.blocks[i].owner = 0;
    next.blocks[i].owner_ns = 0;
    next.blocks[i].id = 0;
    next.count = t.count;
    CHIPEMU_LOG("chip memory 0x%08X (%u bytes) freed by process %d stays allocated while process(es) %s, "
                "which may still write there, run",
                CHIPEMU_ADDRESS_BASE + t.blocks[i].offset, t.blocks[i].size, (int)getpid(), holders);
    publish_blocks(h);
    return true;
}

bool free_block(uint32_t address)
{
    Header *h = trusted_header();
    if (!h)
        return false;
    const BlockTable &t = blocks_in_force(h);
    int32_t i = find_block(t, address);
    if (i < 0)
        return false;
    if (keep_for_holders(h, i))
        return true;
    const uint32_t offset = t.blocks[i].offset;
    BlockTable &next = spare_blocks(h);
    memcpy(next.blocks, t.blocks, i * sizeof(Block));
    memcpy(&next.blocks[i], &t.blocks[i + 1], (t.count - i - 1) * sizeof(Block));
    next.count = t.count - 1;
    publish_blocks(h);
    // Holds of ended processes, and this one's own, go with the block.
    for (uint32_t k = h->holds.count; k-- > 0;)
        if (h->holds.holds[k].offset == offset)
            remove_hold(h, k);
    return true;
}

bool hold_block(uint32_t address)
{
    Header *h = trusted_header();
    if (!h)
        return false;
    if (h->holds.count >= kMaxHolds)
        reap_dead(h);
    const BlockTable &t = blocks_in_force(h);
    int32_t i = block_around(t, address);
    if (i < 0) {
        CHIPEMU_LOG("no block of chip memory at 0x%08X to hold", address);
        return false;
    }
    const uint32_t offset = t.blocks[i].offset;
    for (uint32_t k = 0; k < h->holds.count; k++)
        if (h->holds.holds[k].offset == offset && held_here(h->holds.holds[k].pid, h->holds.holds[k].pid_ns))
            return true;
    const uint32_t n = h->holds.count;
    if (n >= kMaxHolds) {
        CHIPEMU_LOG("chip memory 0x%08X not held: all %u holds are in force", address, kMaxHolds);
        return false;
    }
    h->holds.holds[n] = Hold{offset, (int32_t)getpid(), recorded_namespace()};
    __atomic_store_n(&h->holds.count, n + 1, __ATOMIC_RELEASE);
    return true;
}

void release_holds(uint32_t address)
{
    Header *h = trusted_header();
    if (!h)
        return;
    int32_t at = address ? block_around(blocks_in_force(h), address) : -1;
    if (address && at < 0)
        return;
    const uint32_t offset = at >= 0 ? blocks_in_force(h).blocks[at].offset : 0;
    bool any = false;
    for (uint32_t k = h->holds.count; k-- > 0;) {
        const Hold &hold = h->holds.holds[k];
        if (held_here(hold.pid, hold.pid_ns) && (!address || hold.offset == offset)) {
            remove_hold(h, k);
            any = true;
        }
    }
    // A block kept for its holders alone goes once the last one lets go.
    if (any)
        reap_dead(h);
}

void describe_held(Header *h, char *out, size_t size)
{
    Liveness live;
    const BlockTable &t = blocks_in_force(h);
    uint64_t bytes = 0;
    int32_t pids[16];
    int count = 0;
    // Holders whose end this process cannot see: "once they end" would wait
    // for ever where they have ended already.
    bool unseen = false;
    for (uint32_t i = 0; i < t.count; i++) {
        const Block &b = t.blocks[i];
        if (live.alive(b.owner, b.owner_ns))
            continue;
        bool kept = false;
        for (uint32_t k = 0; k < h->holds.count; k++) {
            const Hold &hold = h->holds.holds[k];
            if (hold.offset != b.offset || held_here(hold.pid, hold.pid_ns) || !live.alive(hold.pid, hold.pid_ns))
                continue;
            kept = true;
            unseen = unseen || !same_pid_namespace(hold.pid_ns);
            bool listed = false;
            for (int p = 0; p < count; p++)
                listed = listed || pids[p] == hold.pid;
            if (!listed && count < 16)
                pids[count++] = hold.pid;
        }
        if (kept)
            bytes += b.size;
    }
    if (size)
        out[0] = '\0';
    if (bytes == 0)
        return;
    char holders[16 * 14] = "";
    size_t used = 0;
    for (int p = 0; p < count; p++) {
        int w = snprintf(holders + used, sizeof holders - used, "%s%d", p ? ", " : "", (int)pids[p]);
        used += w > 0 ? (size_t)w : 0;
    }
    const std::string remedy = unseen ? "; the end of some of them cannot be seen from here (another PID namespace, "
                                        "or none without /proc): if they have ended, remove " +
                                            object_path() + " once no display process runs"
                                      : std::string();
    snprintf(out, size,
             ": %llu bytes stay allocated for process(es) %s, which a display owner that has gone gave them to; "
             "they come back once those processes end%s",
             (unsigned long long)bytes, holders, remedy.c_str());
}

}  // namespace chipemu

using namespace chipemu;

extern "C" {

uint32_t RUAMalloc(RUA *rua, uint32_t dram_controller, uint32_t memory_kind, uint32_t size)
{
    (void)memory_kind;
    RMstatus injected;
    if (fault_check("RUAMalloc", 0, &injected))
        return 0;
    if (!rua || dram_controller > 1 || size == 0)
        return 0;
    HeaderLock lock;
    uint32_t address = alloc_block(size);
    if (address == 0) {
        char held[640] = "";
        if (Header *h = trusted_header())
            describe_held(h, held, sizeof held);
        CHIPEMU_LOG("no free chip memory for %u bytes%s", size, held);
    }
    return address;
}

RMstatus RUAFree(RUA *rua, uint32_t address)
{
    RMstatus injected;
    if (fault_check("RUAFree", 0, &injected))
        return injected;
    if (!rua)
        return RM_FAILED;
    HeaderLock lock;
    if (!free_block(address)) {
        CHIPEMU_LOG("RUAFree of 0x%08X: not an allocated block", address);
        return RM_FAILED;
    }
    return RM_DONE;
}

// Address IDs belong to the process that took them: it names only its own
// blocks and finds only them, so a process giving back what it named never
// frees another's memory.
static RMstatus set_block_id(uint32_t address, uint32_t id)
{
    HeaderLock lock;
    Header *h = trusted_header();
    if (!h)
        return RM_FAILED;
    const BlockTable &t = blocks_in_force(h);
    int32_t i = find_block(t, address);
    if (i < 0)
        return RM_FAILED;
    if (!held_here(t.blocks[i].owner, t.blocks[i].owner_ns)) {
        CHIPEMU_LOG("address 0x%08X belongs to process %d: its ID is not this process's to set", address,
                    (int)t.blocks[i].owner);
        return RM_FAILED;
    }
    BlockTable &next = spare_blocks(h);
    memcpy(next.blocks, t.blocks, t.count * sizeof(Block));
    next.blocks[i].id = id;
    next.count = t.count;
    publish_blocks(h);
    return RM_DONE;
}

RMstatus RUASetAddressID(RUA *rua, uint32_t address, uint32_t id)
{
    RMstatus injected;
    if (fault_check("RUASetAddressID", 0, &injected))
        return injected;
    if (!rua)
        return RM_FAILED;
    return set_block_id(address, id);
}

uint32_t RUAGetAddressID(RUA *rua, uint32_t id)
{
    RMstatus injected;
    if (fault_check("RUAGetAddressID", 0, &injected))
        return 0;
    if (!rua || id == 0)
        return 0;
    HeaderLock lock;
    Header *h = trusted_header();
    if (!h)
        return 0;
    const BlockTable &t = blocks_in_force(h);
    for (uint32_t i = 0; i < t.count; i++)
        if (t.blocks[i].id == id && held_here(t.blocks[i].owner, t.blocks[i].owner_ns))
            return CHIPEMU_ADDRESS_BASE + t.blocks[i].offset;
    return 0;
}

RMstatus RUAReleaseAddress(RUA *rua, uint32_t address)
{
    RMstatus injected;
    if (fault_check("RUAReleaseAddress", 0, &injected))
        return injected;
    if (!rua)
        return RM_FAILED;
    return set_block_id(address, 0);
}

RMstatus RUALock(RUA *rua, uint32_t address, uint32_t size)
{
    RMstatus injected;
    if (fault_check("RUALock", 0, &injected))
        return injected;
    if (!rua || !range_ok(address, size)) {
        CHIPEMU_LOG("RUALock of 0x%08X (%u bytes) outside chip memory", address, size);
        return RM_FAILED;
    }
    return RM_DONE;
}

RMstatus RUAUnLock(RUA *rua, uint32_t address, uint32_t size)
{
    RMstatus injected;
    if (fault_check("RUAUnLock", 0, &injected))
        return injected;
    if (!rua || !range_ok(address, size))
        return RM_FAILED;
    return RM_DONE;
}

uint8_t *RUAMap(RUA *rua, uint32_t address, uint32_t size)
{
    RMstatus injected;
    if (fault_check("RUAMap", 0, &injected))
        return nullptr;
    if (!rua || !range_ok(address, size)) {
        CHIPEMU_LOG("RUAMap of 0x%08X (%u bytes) outside chip memory", address, size);
        return nullptr;
    }
    return pointer(address);
}

void RUAUnMap(RUA *rua, void *p, uint32_t size)
{
    RMstatus injected;
    if (fault_check("RUAUnMap", 0, &injected))
        return;
    uint32_t address = address_of(p);
    if (!rua || address == 0 || !range_ok(address, size))
        CHIPEMU_LOG("RUAUnMap of %p (%u bytes): not a chip memory mapping", p, size);
}

void chipemu_configure(const char *shm_name, uint32_t memory_size)
{
    pthread_mutex_lock(&g_map.lock);
    g_map.configured_name = (shm_name && shm_name[0] == '/') ? shm_name : "";
    g_map.configured_size = memory_size;
    pthread_mutex_unlock(&g_map.lock);
}

RMstatus chipemu_get_owner_generation(RUA *rua, uint32_t *generation)
{
    if (!rua || !generation)
        return RM_FAILED;
    *generation = __atomic_load_n(&header()->owner_generation, __ATOMIC_ACQUIRE);
    return RM_DONE;
}

uint32_t chipemu_next_owner_generation(RUA *rua)
{
    if (!rua)
        return 0;
    uint32_t next = __atomic_add_fetch(&header()->owner_generation, 1, __ATOMIC_ACQ_REL);
    // 0 means "none yet": a wrap skips it.
    return next ? next : __atomic_add_fetch(&header()->owner_generation, 1, __ATOMIC_ACQ_REL);
}

uint64_t chipemu_pid_namespace(void) { return pid_namespace(); }

RMstatus chipemu_hold_memory(RUA *rua, uint32_t address)
{
    if (!rua)
        return RM_FAILED;
    HeaderLock lock;
    return hold_block(address) ? RM_DONE : RM_FAILED;
}

RMstatus chipemu_release_memory(RUA *rua, uint32_t address)
{
    if (!rua)
        return RM_FAILED;
    HeaderLock lock;
    release_holds(address);
    return RM_DONE;
}

uint32_t chipemu_memory_size(RUA *rua)
{
    if (!rua)
        return 0;
    return memory_size() - heap_offset();
}

uint32_t chipemu_memory_free(RUA *rua)
{
    if (!rua)
        return 0;
    HeaderLock lock;
    Header *h = trusted_header();
    if (!h)
        return 0;
    const BlockTable &t = blocks_in_force(h);
    uint32_t used = 0;
    for (uint32_t i = 0; i < t.count; i++)
        used += t.blocks[i].size;
    return memory_size() - heap_offset() - used;
}

}  // extern "C"
