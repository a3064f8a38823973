/* Chip access: instances, module properties, events and chip memory.
 *
 * Chip memory is one shared-memory object that every process creating an
 * instance maps, so addresses handed between processes stay valid. A chip
 * address is a 32-bit number, CHIPEMU_ADDRESS_BASE plus the offset into the
 * object; 0 is never a valid address. */
#ifndef CHIPEMU_RUA_H
#define CHIPEMU_RUA_H

#include <stddef.h>
#include <stdint.h>

#include "rmdef.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RUA RUA;

/* First chip address of chip memory. */
#define CHIPEMU_ADDRESS_BASE 0x10000000u

/* Module ids. */
#define RUA_MODULE_SYSTEM 1u        /* property 1: number of 2-D engines */
#define RUA_MODULE_DISPLAY 3u       /* display-update events; property 6183 */
#define RUA_MODULE_MIXER 12u        /* the OSD mixer */
#define RUA_MODULE_GFX_CLASS 32u    /* engine class: engine i is module i * 256 + 32 */
#define RUA_GFX_ENGINE_MODULE(i) ((uint32_t)(i) * 256u + RUA_MODULE_GFX_CLASS)

/* Properties of module 1 and the engine class. */
#define RUA_PROP_SYSTEM_ENGINE_COUNT 1u   /* exchange: in u32 module class (32), out u32 count */
#define RUA_PROP_GFX_WORK_SIZES 4215u     /* exchange on module 32: in u32 (10), out RUAGfxWorkSizes */

typedef struct RUAGfxWorkSizes {
    uint32_t cached_size;
    uint32_t uncached_size;
} RUAGfxWorkSizes;

/* Display properties (mixer, mixer sources, scalers). The platform keeps what
 * was set and answers a get with it; 6057 is an exchange. */
#define RUA_PROP_SCALER_ENABLE 6008u       /* u8: 0 disable, 1 enable */
#define RUA_PROP_SCALER_MODE 6009u         /* u32 */
#define RUA_PROP_VALIDATE 6010u            /* no data: apply the pending settings */
#define RUA_PROP_SCALER_ALPHA 6015u        /* u32 alpha level */
#define RUA_PROP_SCALER_ALPHA2 6016u       /* u32 alpha level */
#define RUA_PROP_SCALER_COLOR_KEY 6019u    /* 4 x u32 */
#define RUA_PROP_SCALER_INFO 6024u         /* get: RUAScalerInfo */
#define RUA_PROP_SCALER_FORMAT 6026u       /* u32 */
#define RUA_PROP_SCALER_FORMAT_MODE 6028u  /* u32 */
#define RUA_PROP_MIXER_INPUT_INDEX 6057u   /* exchange on the mixer: in u32 scaler module id (or 10), out u32 input index */
#define RUA_PROP_SOURCE_WINDOW 6058u       /* 40-byte window block */
#define RUA_PROP_SOURCE_STATE 6059u        /* u32 state */
#define RUA_PROP_SOURCE_VALUE 6060u        /* u32 */
#define RUA_PROP_PICTURE_INFO 6183u        /* exchange on module 3: in u32 picture address, out RUAPictureInfo */

/* A mixer source id: input index * 65536 + low byte of the mixer module id. */
#define RUA_MIXER_SOURCE(index, mixer) ((uint32_t)(index) * 65536u + ((uint32_t)(mixer) & 0xFFu))

typedef struct RUAScalerInfo {
    uint32_t source_address;   /* picture address of the source shown, 0 for none */
    uint32_t enabled;
    uint32_t format;
    uint32_t mode;
} RUAScalerInfo;

typedef struct RUAPictureInfo {
    uint32_t pixel_address;
    uint32_t pixel_size;
    uint32_t width;
    uint32_t height;
} RUAPictureInfo;

/* An event: a module id and a mask of its event bits. The engine signals
 * {engine module id, 1} after each record; display modules signal
 * {3, display-update mask} after each setting. */
typedef struct RUAEvent {
    uint32_t ModuleID;
    uint32_t Mask;
} RUAEvent;

#define RUA_GFX_EVENT_MASK 1u

/* Argument 3 of RUAMalloc: the kind of chip memory graphics buffers use. */
#define RUA_MEMORY_KIND_GFX 57u

/* An instance of chip 0 in *rua, mapping chip memory into this process;
 * destroy it when done. Every call answers an RMstatus (rmdef.h: RM_DONE 6,
 * RM_PENDING 7, RM_FAILED 9). */
RMstatus RUACreateInstance(RUA **rua, uint32_t chip_number);
RMstatus RUADestroyInstance(RUA *rua);

/* A module's property: set from a record of record_size bytes, read into
 * out, or both at once (exchange). RM_PENDING: busy, wait for the module's
 * event and try again. */
RMstatus RUASetProperty(RUA *rua, uint32_t module_id, uint32_t property_id,
                        const void *record, uint32_t record_size, uint32_t flags);
RMstatus RUAGetProperty(RUA *rua, uint32_t module_id, uint32_t property_id,
                        void *out, uint32_t out_size);
RMstatus RUAExchangeProperty(RUA *rua, uint32_t module_id, uint32_t property_id,
                             const void *in, uint32_t in_size, void *out, uint32_t out_size);

/* Clears the mask's bits of a module's event. */
RMstatus RUAResetEvent(RUA *rua, RUAEvent *event);
/* RM_DONE when one of the events is signalled (it is consumed, and its index
 * stored in *index when index is not NULL), else RM_TIMEOUT after
 * timeout_microseconds. */
RMstatus RUAWaitForMultipleEvents(RUA *rua, RUAEvent *events, uint32_t count,
                                  uint32_t timeout_microseconds, uint32_t *index);

/* Chip address of a new block of size bytes, 0 when none is free. */
uint32_t RUAMalloc(RUA *rua, uint32_t dram_controller, uint32_t memory_kind, uint32_t size);
/* Frees a block of RUAMalloc. */
RMstatus RUAFree(RUA *rua, uint32_t address);
/* Tag the block at address with an id; RUAGetAddressID gives the first block
 * tagged id (0 when none), RUAReleaseAddress removes the block's tag. */
RMstatus RUASetAddressID(RUA *rua, uint32_t address, uint32_t id);
uint32_t RUAGetAddressID(RUA *rua, uint32_t id);
RMstatus RUAReleaseAddress(RUA *rua, uint32_t address);

/* A range must be locked while it is mapped or unmapped. */
RMstatus RUALock(RUA *rua, uint32_t address, uint32_t size);
RMstatus RUAUnLock(RUA *rua, uint32_t address, uint32_t size);
/* CPU pointer of the calling process for a chip range, NULL when the range is
 * not inside chip memory. */
uint8_t *RUAMap(RUA *rua, uint32_t address, uint32_t size);
void RUAUnMap(RUA *rua, void *pointer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
