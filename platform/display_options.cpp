// Display set-up support: option records and the helpers that apply a video
// mode. Only what the graphics library's set-up uses is here.
#include <stdio.h>
#include <string.h>

#include "chipemu_internal.h"
#include "display_options.h"

extern "C" {

int manutest = 0;

// A null window is ignored. Zeroing clears the position, the modes and the alignments, so w and h
// of 4096 cover the whole screen in the header's 1/4096 units, which hold while the modes are 0.
void set_default_out_window(osd_window *window)
{
    if (!window)
        return;
    memset(window, 0, sizeof *window);
    window->w = 4096;
    window->h = 4096;
}

void init_display_options(display_options *options)
{
    if (!options)
        return;
    // Zeroing leaves every picture disabled, every flag off, both name buffers zeroed and the HDMI
    // pointer null; the three assignments after it restate zero values, and apply is the only flag
    // that starts on.
    memset(options, 0, sizeof *options);
    options->route = 0;
    options->output_kind = DISPLAY_OUTPUT_COMPONENT;
    options->standard = TV_STANDARD_NONE;
    options->apply = 1;
    // Picture 0 goes to route 0 and every later one to route 1, each on the scaler of its own
    // number, fully opaque, over the whole screen.
    for (uint32_t i = 0; i < DISPLAY_OSD_PICTURES; i++) {
        osd_picture_options &p = options->osd_pictures[i];
        p.route = i == 0 ? 0 : 1;
        p.scaler_index = i;
        p.alpha_level = 255;
        set_default_out_window(&p.window);
    }
}

void init_video_options(video_options *options)
{
    if (options)
        memset(options, 0, sizeof *options);
}

void init_playback_options(playback_options *options)
{
    if (options)
        memset(options, 0, sizeof *options);
}

// None of the parsers owns an option of its own: every word is left to the
// caller.
static RMstatus no_option_of_mine(int argc, char **argv, int *index)
{
    // The word is never consumed: a valid index gives RM_PENDING with *index unchanged, so the
    // caller can offer the word elsewhere; a null pointer or an index outside 0 to argc - 1 gives
    // RM_FAILED.
    if (!argv || !index || *index < 0 || *index >= argc)
        return RM_FAILED;
    return RM_PENDING;
}

RMstatus parse_display_cmdline(int argc, char **argv, int *index, display_options *options)
{
    // A null options record fails before argv is looked at.
    return options ? no_option_of_mine(argc, argv, index) : RM_FAILED;
}

RMstatus parse_video_cmdline(int argc, char **argv, int *index, video_options *options)
{
    return options ? no_option_of_mine(argc, argv, index) : RM_FAILED;
}

RMstatus parse_playback_cmdline(int argc, char **argv, int *index, playback_options *options)
{
    return options ? no_option_of_mine(argc, argv, index) : RM_FAILED;
}

static RMstatus set_standard(display_context *context, uint32_t route, uint32_t standard)
{
    if (!context || !context->dcc)
        return RM_FAILED;
    // TV_STANDARD_NONE is refused with a log line rather than passed on, so options that never
    // chose a standard give RM_FAILED.
    if (standard == TV_STANDARD_NONE) {
        CHIPEMU_LOG("no TV standard chosen for route %u", route);
        return RM_FAILED;
    }
    // Any other code goes to DCCSetStandard unchanged, and its status is returned as it is.
    return DCCSetStandard(context->dcc, route, standard);
}

RMstatus apply_videomode_from_vmf_file(display_context *context, display_options *options)
{
    if (!context || !options)
        return RM_FAILED;
    // The file is opened only to check that it can be read and is closed at once; the standard
    // applied still comes from options->standard.
    FILE *f = fopen(options->vmf_file, "rb");
    if (!f) {
        CHIPEMU_LOG("cannot read video mode file '%s'", options->vmf_file);
        return RM_FAILED;
    }
    fclose(f);
    return set_standard(context, context->route, options->standard);
}

RMstatus set_component_videomode_from_edmode(display_context *context, display_options *options)
{
    if (!context || !options)
        return RM_FAILED;
    return set_standard(context, context->route, options->standard);
}

RMstatus apply_outports_videomode(display_context *context, display_options *options, int update)
{
    if (!context || !options)
        return RM_FAILED;
    // With update 0 and standard_only 0 nothing is applied and the call still succeeds.
    if (!update && !options->standard_only)
        return RM_DONE;
    return set_standard(context, context->route, options->standard);
}

RMstatus apply_dual_standard(display_context *context, display_options *options)
{
    if (!context || !options)
        return RM_FAILED;
    RMstatus status = set_standard(context, context->route, options->standard);
    // The second standard goes to the other route, 1 when the context is on route 0 and 0 for any
    // other route, and only after the first returned RM_DONE; with route 2, for example, it lands
    // on route 0.
    if (status == RM_DONE && options->second_standard != TV_STANDARD_NONE)
        status = set_standard(context, context->route == 0 ? 1 : 0, options->second_standard);
    return status;
}

RMstatus clear_display_options(display_context *context, display_options *options)
{
    (void)options;
    if (!context)
        return RM_FAILED;
    // Each open source is detached from its scaler before it is closed, when a status block names
    // one. Its slot is then nulled, so a repeated call closes nothing twice. The shown flag is
    // cleared even for pictures that had no source.
    for (uint32_t i = 0; i < DISPLAY_OSD_PICTURES; i++) {
        if (context->osd_sources[i]) {
            if (context->dcc && context->status)
                DCCSetSurfaceSource(context->dcc, context->status->pictures[i].scaler_id, nullptr);
            DCCCloseVideoSource(context->osd_sources[i]);
            context->osd_sources[i] = nullptr;
        }
        if (context->status)
            context->status->pictures[i].shown = 0;
    }
    return RM_DONE;
}

uint32_t getDisplayUpdateEvent(uint32_t module_id)
{
    // Only the low byte counts: 0x312 has low byte 0x12, that is 18, and maps to 1; unlisted
    // values such as 9 or 13 give 0.
    switch (module_id & 0xFFu) {
    case 4: return 0x100;
    case 5: return 0x200;
    case 6: return 0x400;
    case 7: return 0x800;
    case 8: return 0x1000;
    case 10: return 0x4000;
    case 12: return 0x40;
    case 14: return 0x10;
    case 15: return 0x20;
    case 16: return 0x8000;
    case 17: return 0x10000;
    case 18: return 1;
    case 19: return 2;
    case 20: return 4;
    case 21: return 8;
    default: return 0;
    }
}

RMstatus dumpBitmapInfo(display_context *context, uint32_t osd_index, const char *dump_dir)
{
    if (!context || osd_index >= DISPLAY_OSD_PICTURES)
        return RM_FAILED;
    DCCVideoSource *source = context->osd_sources[osd_index];
    // These stay 0 when the picture has no open source, so the line is still printed, with zeros.
    uint32_t picture = 0, pixels = 0, size = 0;
    osd_profile profile = {};
    if (source) {
        DCCGetOSDPictureInfo(source, 0, &picture, &pixels, &size);
        DCCGetOSDSurfaceInfo(context->dcc, source, &profile, nullptr, nullptr);
    }
    printf("OSD %u: picture 0x%08X pixels 0x%08X (%u bytes) %ux%u format %u (dump dir '%s')\n",
           osd_index, picture, pixels, size, profile.Width, profile.Height, profile.ColorFormat,
           dump_dir ? dump_dir : "");
    return RM_DONE;
}

RMstatus dump_dvi_init(display_context *context, const char *dump_dir)
{
    if (!context)
        return RM_FAILED;
    printf("output: route %u, scaler value %u (dump dir '%s')\n", context->route,
           context->last_scaler_value, dump_dir ? dump_dir : "");
    return RM_DONE;
}

}  // extern "C"
