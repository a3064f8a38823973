/* Status values and basic types shared by every call of the chip platform. */
#ifndef CHIPEMU_RMDEF_H
#define CHIPEMU_RMDEF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every call answers one of these; callers pass unknown values on unchanged. */
typedef enum RMstatus {
    RM_DONE = 6,           /* the call did what was asked */
    RM_PENDING = 7,        /* busy: try again after the module's event */
    RM_FAILED = 9,         /* refused or failed */
    RM_TIMEOUT = 11,       /* an event wait ran out */
    RM_NOT_SUPPORTED = 18  /* the module has no such setting (callers may treat as harmless) */
} RMstatus;

/* A fixed name for a status ("RM_DONE", ...); "RM_UNKNOWN" for other values. */
const char *RMstatusToString(RMstatus status);

#ifdef __cplusplus
}
#endif

#endif
