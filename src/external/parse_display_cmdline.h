/*
 * Display set-up beside the platform's support code: applies the display
 * options to the display chain and shows the OSD pictures through their
 * scalers, clearing the OSD pixels on the way. 6 or a status.
 */
#ifndef QV_PARSE_DISPLAY_CMDLINE_H
#define QV_PARSE_DISPLAY_CMDLINE_H

#include "dcc.h"
#include "display_options.h"

int QV_apply_display_options(display_context* context, display_options* options, osd_profile* profile,
                             int dualMode);
int QV_show_osd_picture(display_context* context, display_options* options, int index, osd_profile* profile);
int QV_apply_osd_pictureX(display_context* context, osd_picture_options* picture, osd_profile* profile,
                          DCCVideoSource** source, display_options* options);

#endif /* QV_PARSE_DISPLAY_CMDLINE_H */
