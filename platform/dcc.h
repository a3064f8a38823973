/* The display chain: OSD video sources, scalers and the TV standard. */
#ifndef CHIPEMU_DCC_H
#define CHIPEMU_DCC_H

#include <stdint.h>

#include "rmdef.h"
#include "rua.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DCC DCC;
typedef struct DCCVideoSource DCCVideoSource;

/* Describes a picture: colour mode, colour format (5 ARGB8888, 6 RGB565),
 * sampling mode, width, height, colour space, pixel aspect x and y. */
typedef struct osd_profile {
    uint32_t ColorMode;
    uint32_t ColorFormat;
    uint32_t SamplingMode;
    uint32_t Width;
    uint32_t Height;
    uint32_t ColorSpace;
    uint32_t PixelAspectRatioX;
    uint32_t PixelAspectRatioY;
} osd_profile;

/* Microcode choices of DCCInitChainEx. */
#define DCC_MICROCODE_DEFAULT 0u

/* Argument 3 of DCCGetScalerModuleID: the scaler of an OSD surface. */
#define DCC_SURFACE_OSD 1u

RMstatus DCCOpen(RUA *rua, DCC **dcc);
RMstatus DCCInitChainEx(DCC *dcc, uint32_t microcode);
/* Closes the chain and every video source opened on it. */
RMstatus DCCClose(DCC *dcc);

/* Opens an OSD video source: its pixels (profile Width x Height at 4 bytes for
 * format 5, 2 for format 6) are allocated in chip memory and become the OSD
 * that the shared header names. */
RMstatus DCCOpenOSDVideoSource(DCC *dcc, const osd_profile *profile, DCCVideoSource **source);
/* Closes one source and gives its memory back. */
RMstatus DCCCloseVideoSource(DCCVideoSource *source);
/* Surface address of a source (and its profile when profile is not NULL). */
RMstatus DCCGetOSDSurfaceInfo(DCC *dcc, DCCVideoSource *source, osd_profile *profile,
                              uint32_t *surface_address, uint32_t *surface_size);
/* Picture index (only 0) of a source: the picture's chip address and the chip
 * address and byte size of its pixels. */
RMstatus DCCGetOSDPictureInfo(DCCVideoSource *source, uint32_t index, uint32_t *picture_address,
                              uint32_t *pixel_address, uint32_t *pixel_size);

RMstatus DCCGetScalerModuleID(DCC *dcc, uint32_t route, uint32_t surface_kind, uint32_t index,
                              uint32_t *scaler_module_id);
/* Connects a source to a scaler (NULL disconnects). */
RMstatus DCCSetSurfaceSource(DCC *dcc, uint32_t scaler_module_id, DCCVideoSource *source);
RMstatus DCCSetStandard(DCC *dcc, uint32_t route, uint32_t standard);

#ifdef __cplusplus
}
#endif

#endif
