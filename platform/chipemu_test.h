/* Test support of the chip platform: injected failures, the reference engine
 * switch, a record hook and a look at the shared OSD state. */
#ifndef CHIPEMU_TEST_H
#define CHIPEMU_TEST_H

#include <stdint.h>

#include "rmdef.h"
#include "rua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the named call ("RUASetProperty", "RUAGetProperty",
 * "RUAExchangeProperty", "RUAWaitForMultipleEvents", "RUAResetEvent",
 * "RUALock", "RUAMap", "RUAMalloc", "RUACreateInstance", "DCCOpen",
 * "DCCInitChainEx", "DCCOpenOSDVideoSource", "DCCGetOSDPictureInfo",
 * "DCCGetScalerModuleID", "DCCSetSurfaceSource", "DCCSetStandard", ...)
 * answer status for its next `times` calls (-1: every call) after letting
 * `skip` calls through. property 0 matches every property; otherwise only
 * property calls with that number count. Calls that return a pointer or an
 * address give NULL or 0 instead. An injected RM_PENDING from a property set
 * still signals the module's event, as a busy engine that drains would.
 * Process-local; later rules are checked first. Returns 0, or -1 for an
 * unknown call name. */
int chipemu_fault_inject(const char *call, uint32_t property, RMstatus status, int times, int skip);
void chipemu_fault_clear(void);

/* The environment variable CHIPEMU_FAULTS holds rules read at the first
 * call: "CALL[:PROPERTY]=STATUS[xTIMES][+SKIP]" separated by commas, e.g.
 * "RUALock=9x3,RUASetProperty:4223=7x2". */
#define CHIPEMU_FAULTS_ENV "CHIPEMU_FAULTS"

/* Calls of a name (and property, 0 for all) made since the last
 * chipemu_fault_clear, injected ones included. Calls are counted from the
 * first chipemu_fault_clear, chipemu_fault_inject or chipemu_call_count of
 * the process on (from its start when CHIPEMU_FAULTS is set), so that a
 * process that never asks pays nothing for them. */
uint32_t chipemu_call_count(const char *call, uint32_t property);

/* Selects the plain reference implementation of the engine (1) or the fast
 * paths (0). The environment variable CHIPEMU_REFERENCE=1 selects it at start. */
void chipemu_use_reference(int on);
int chipemu_reference_in_use(void);
#define CHIPEMU_REFERENCE_ENV "CHIPEMU_REFERENCE"

/* The widest vector instructions the engine's blend row may use:
 * CHIPEMU_KERNELS_AVX512, CHIPEMU_KERNELS_AVX2 or CHIPEMU_KERNELS_PORTABLE
 * (SSE2), or less when the machine has less; returns the level now in use.
 * By default the widest the machine has is used. Kernels built for both the
 * baseline and AVX2 through target_clones follow the machine alone (the
 * baseline-only test build runs their SSE2 form). */
#define CHIPEMU_KERNELS_PORTABLE 0
#define CHIPEMU_KERNELS_AVX2 1
#define CHIPEMU_KERNELS_AVX512 2
int chipemu_use_kernels(int level);

/* Name of the path that ran the last drawing record of this process:
 * "reference", or the fast path's, such as "blend copy 8888"; "" before
 * the first. */
const char *chipemu_last_path(void);

/* Called with every RUASetProperty before it runs (also for injected
 * answers); NULL removes it. */
typedef void (*chipemu_property_hook)(void *user, uint32_t module_id, uint32_t property_id,
                                      const void *record, uint32_t size);
void chipemu_set_property_hook(chipemu_property_hook hook, void *user);

/* A seam for osdshot's tests: with CHIPEMU_OSDSHOT_PAUSE naming a FIFO,
 * osdshot, half-way through writing its picture to a temporary file, writes
 * that file's path into the FIFO, closes it, then waits until the FIFO has
 * been opened for writing and closed again. A path that is no FIFO is left
 * alone. */
#define CHIPEMU_OSDSHOT_PAUSE_ENV "CHIPEMU_OSDSHOT_PAUSE"

/* Called with the name of every call of the list above before it does
 * anything (injected answers included), in the calling thread, so that a
 * test can hold a process at a chosen step; NULL removes it. */
typedef void (*chipemu_call_hook)(void *user, const char *call);
void chipemu_set_call_hook(chipemu_call_hook hook, void *user);

/* Settings read when a process first maps chip memory: the object's name
 * (CHIPEMU_SHM_NAME, default "/chipemu") and, for the process that creates it,
 * its size (CHIPEMU_MEMORY_SIZE, bytes, default 64 MiB). */
#define CHIPEMU_SHM_NAME_ENV "CHIPEMU_SHM_NAME"
#define CHIPEMU_MEMORY_SIZE_ENV "CHIPEMU_MEMORY_SIZE"
#define CHIPEMU_DEFAULT_MEMORY_SIZE (64u * 1024u * 1024u)
/* Overrides the settings for this process before its first instance; 0 or
 * NULL keeps the environment's or the default. */
void chipemu_configure(const char *shm_name, uint32_t memory_size);

/* The shown OSD as recorded in chip memory's header. */
typedef struct chipemu_osd_info {
    uint32_t pixel_address;   /* 0: no OSD */
    uint32_t width, height;
    uint32_t line_length;     /* pixels */
    uint32_t color_format;    /* 5 ARGB8888, 6 RGB565 */
    int32_t owner_pid;        /* process that has the display chain open (the display owner) */
    uint32_t reserved;
    uint64_t owner_pid_namespace; /* the PID namespace in which owner_pid is valid */
} chipemu_osd_info;
RMstatus chipemu_get_osd_info(RUA *rua, chipemu_osd_info *info);

/* The PID namespace of the calling process, as chip memory records it with
 * owner_pid (0 when it cannot be told). A process whose namespace differs
 * from the OSD owner's cannot look owner_pid up. */
uint64_t chipemu_pid_namespace(void);

/* The display owner's generation, kept in chip memory's header (0 until a
 * display owner first raises it). A display owner raises it when it starts
 * serving clients and when it stops: a client that noted it when its memory
 * was granted can tell that the owner which granted it has stopped, also
 * when the same process starts owning the display again. next returns the
 * new value (never 0), or 0 without an instance. */
RMstatus chipemu_get_owner_generation(RUA *rua, uint32_t *generation);
uint32_t chipemu_next_owner_generation(RUA *rua);

/* A process that draws into chip memory it did not allocate (a client of
 * the display owner: the owner's pool, which holds the client's block and
 * the owner's window buffers, and the OSD) holds the block that contains
 * address while it may write there. While the process runs, the block is
 * handed to nobody else: freed by its owner, or left behind by an owner
 * that ended, it stays allocated until its last holder has ended or
 * released it, and a later allocation takes other memory (one that finds
 * none names the holders). RM_FAILED when address lies in no block or no
 * hold is left. release gives back this process's hold of the block that
 * contains address, or every hold it has for address 0. */
RMstatus chipemu_hold_memory(RUA *rua, uint32_t address);
RMstatus chipemu_release_memory(RUA *rua, uint32_t address);

/* Bytes of chip memory and bytes free. */
uint32_t chipemu_memory_size(RUA *rua);
uint32_t chipemu_memory_free(RUA *rua);

#ifdef __cplusplus
}
#endif

#endif
