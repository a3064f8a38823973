/* Display set-up support: option records, command-line parsers and the
 * helpers that apply a video mode, show OSD pictures and dump their state. */
#ifndef CHIPEMU_DISPLAY_OPTIONS_H
#define CHIPEMU_DISPLAY_OPTIONS_H

#include <stdint.h>

#include "dcc.h"
#include "rmdef.h"
#include "rua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISPLAY_OSD_PICTURES 2

/* TV standard codes. */
#define TV_STANDARD_NONE 0u
#define TV_STANDARD_HDMI_480P59 31u
#define TV_STANDARD_1080I60 100u
#define TV_STANDARD_1080I59 101u
#define TV_STANDARD_720P60 112u
#define TV_STANDARD_720P59 113u
#define TV_STANDARD_NTSC_M 123u
#define TV_STANDARD_480P59 126u
#define TV_STANDARD_VESA_640X480X60 146u

/* Output kinds of display_options.output_kind. */
#define DISPLAY_OUTPUT_COMPONENT 0u
#define DISPLAY_OUTPUT_HDMI 1u
#define DISPLAY_OUTPUT_VGA 2u       /* 2 to 4: computer monitors */
#define DISPLAY_OUTPUT_COMPOSITE 5u /* 5 to 7: analog TV outputs */

/* Window block of an OSD picture on the screen (40 bytes). */
typedef struct osd_window {
    uint32_t x, y, w, h;          /* in 1/4096 of the screen when the modes are 0 */
    uint32_t x_mode, y_mode, w_mode, h_mode;
    uint32_t x_align, y_align;
} osd_window;

typedef struct osd_picture_options {
    uint8_t enable;
    uint32_t route;               /* 0 main mixer; 1 to 3 refused; 4 and more: no mixer */
    uint32_t scaler_index;
    char *bitmap_name;
    uint32_t alpha_level;         /* 0 to 255 */
    osd_window window;
    uint32_t mixer_value;         /* sent to the mixer source as 6060 */
} osd_picture_options;

typedef struct hdmi_control {
    uint32_t color_space;
    uint32_t pixel_repetition;
    uint32_t enabled;
} hdmi_control;

typedef struct display_options {
    hdmi_control *hdmi;
    uint32_t route;
    uint8_t route_override_set;
    uint32_t route_override;
    uint32_t microcode;           /* for DCCInitChainEx */
    uint32_t output_color_space;
    uint32_t output_kind;         /* DISPLAY_OUTPUT_* */
    uint32_t standard;            /* TV_STANDARD_*; NONE lets the output kind choose */
    uint8_t hdmi_flag;
    uint32_t hdmi_color_space;    /* copied into the HDMI control block */
    uint32_t hdmi_pixel_repetition;
    uint8_t apply;                /* apply the video mode to the chain */
    char vmf_file[256];           /* video mode file; "" for none */
    uint8_t dual_standard;
    uint32_t second_standard;
    uint32_t scaler_mode;         /* 6009 */
    uint32_t scaler_format_mode;  /* 6028 */
    uint32_t mixer_value;         /* copied into each picture's last word */
    char dump_dir[256];           /* "-odump": "" for none */
    uint8_t standard_only;        /* apply_outports_videomode: only the standard */
    uint8_t keep_outports;        /* apply_outports_videomode: outputs left as they are */
    osd_picture_options osd_pictures[DISPLAY_OSD_PICTURES];
} display_options;

typedef struct video_options {
    uint32_t format;
    uint32_t aspect_ratio;
} video_options;

typedef struct playback_options {
    uint32_t chip_number;
    uint32_t dram_controller;
} playback_options;

typedef struct display_status {
    struct {
        uint32_t scaler_id;
        osd_window window;
        uint8_t shown;
    } pictures[DISPLAY_OSD_PICTURES];
} display_status;

typedef struct display_context {
    RUA *rua;
    DCC *dcc;
    DCCVideoSource *osd_sources[DISPLAY_OSD_PICTURES];
    uint32_t route;
    uint32_t last_scaler_value;
    display_status *status;
    hdmi_control *hdmi;
} display_context;

/* Set while a production test runs: "Cannot get osd buffer info" stays silent. */
extern int manutest;

/* Defaults: route 0, output kind 0, no standard, apply on; both OSD pictures
 * disabled (picture 0 on route 0, picture 1 on route 1, scaler index = picture
 * number, alpha 255, whole-screen window). */
void init_display_options(display_options *options);
void init_video_options(video_options *options);
void init_playback_options(playback_options *options);

/* The option at argv[*index]: RM_DONE with *index past it and its values,
 * RM_PENDING when it is not an option of this parser, RM_FAILED on an error.
 * These parsers know no option of their own. */
RMstatus parse_display_cmdline(int argc, char **argv, int *index, display_options *options);
RMstatus parse_video_cmdline(int argc, char **argv, int *index, video_options *options);
RMstatus parse_playback_cmdline(int argc, char **argv, int *index, playback_options *options);

/* The whole screen. */
void set_default_out_window(osd_window *window);

RMstatus apply_videomode_from_vmf_file(display_context *context, display_options *options);
RMstatus set_component_videomode_from_edmode(display_context *context, display_options *options);
RMstatus apply_outports_videomode(display_context *context, display_options *options, int update);
RMstatus apply_dual_standard(display_context *context, display_options *options);
/* Disconnects and closes the context's OSD sources. */
RMstatus clear_display_options(display_context *context, display_options *options);

/* Display-update event mask of a module id (by its low byte), 0 for none;
 * the event is {RUA_MODULE_DISPLAY, mask}. */
uint32_t getDisplayUpdateEvent(uint32_t module_id);

/* Print an OSD picture's state and the output set-up on standard output. */
RMstatus dumpBitmapInfo(display_context *context, uint32_t osd_index, const char *dump_dir);
RMstatus dump_dvi_init(display_context *context, const char *dump_dir);

#ifdef __cplusplus
}
#endif

#endif
