/*
 * Maps each RMstatus value to its enumerator's name, and any other value to "RM_UNKNOWN".
 */
#include "rmdef.h"

const char *RMstatusToString(RMstatus status)
{
    switch (status) {
    case RM_DONE: return "RM_DONE";
    case RM_PENDING: return "RM_PENDING";
    case RM_FAILED: return "RM_FAILED";
    case RM_TIMEOUT: return "RM_TIMEOUT";
    case RM_NOT_SUPPORTED: return "RM_NOT_SUPPORTED";
    }
    return "RM_UNKNOWN";
}
