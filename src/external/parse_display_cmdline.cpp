// Sets up the display from parsed options and shows the OSD pictures through scalers.
// QV_apply_display_options checks the HDMI record and the route, fills in a default TV standard,
// and optionally applies a video mode chosen by output kind. It then hands each picture to
// QV_show_osd_picture, which has QV_apply_osd_pictureX wire the scaler (mixer input, OSD source,
// cleared pixels, format, alpha) and then sets the scaler's mode, format mode and colour key and
// validates them. Every scaler and mixer setting that may stay pending goes through
// displayCommand. Each function returns 6 or the first failing status, with 9 for its own checks.
#define QV_LOG_SOURCE "external/parse_display_cmdline.cpp"

#include "external/parse_display_cmdline.h"

#include <string.h>

#include "QVGfx.h"
#include "QVLog.h"
#include "gfx_engine.h"
#include "rua.h"

static const int LOG_COLOUR = 36;
// The surface kind passed to DCCGetScalerModuleID to find a picture's scaler.
static const uint32_t OSD_SCALER_SURFACE = 1;

/* A scaler or mixer setting that the display applies at its next update: on
 * 7 wait for that update and send it again, at most 5 attempts. */
static RMstatus displayCommand(RUA* rua, uint32_t module, uint32_t property, void* record, uint32_t size)
{
    // A mask of 0 means there is no event to wait for: the loop then only sends the setting again,
    // up to 5 times.
    uint32_t mask = getDisplayUpdateEvent(module);
    RUAEvent event = {RUA_MODULE_DISPLAY, mask};
    RMstatus status = RM_PENDING;
    for (int attempt = 0; attempt < 5 && status == RM_PENDING; attempt++) {
        if (mask) {
            // Reset before sending, so that only an update after this send ends the wait.
            RMstatus reset = RUAResetEvent(rua, &event);
            if (reset != RM_DONE)
                return reset;
        }
        status = RUASetProperty(rua, module, property, record, size, 0);
        if (status == RM_PENDING && mask) {
            // Wait results other than done or pending end the call with their status; a pending
            // wait still leads to the resend below.
            RMstatus wait = RUAWaitForMultipleEvents(rua, &event, 1, 1000000, nullptr);
            if (wait != RM_DONE && wait != RM_PENDING)
                return wait;
            // Example: the first send is pending, the wait is done and this send is done, so the
            // loop ends after one attempt with RM_DONE. At most 10 sends are made.
            status = RUASetProperty(rua, module, property, record, size, 0);
        }
    }
    return status;
}

int QV_apply_display_options(display_context* context, display_options* options, osd_profile* profile,
                             int dualMode)
{
    if (!options->hdmi)
        return 9;
    // A handle already in the context is kept.
    if (!context->hdmi)
        context->hdmi = options->hdmi;

    if (options->route_override_set)
        context->route = options->route_override;
    // Only routes 0 and 2 are accepted.
    if (context->route != 0 && context->route != 2)
        return 9;
    options->osd_pictures[0].route = context->route;
    // The second picture takes the other route: main route 0 gives it 1, and main route 2 gives it
    // 0.
    options->osd_pictures[1].route = context->route == 0 ? 1 : 0;

    if (options->standard == TV_STANDARD_NONE) {
        if (options->output_kind == DISPLAY_OUTPUT_HDMI) {
            // With the HDMI flag already set, the standard stays TV_STANDARD_NONE.
            if (!options->hdmi_flag) {
                options->hdmi_flag = 1;
                options->standard = TV_STANDARD_HDMI_480P59;
            }
        } else if (options->output_kind >= 2 && options->output_kind <= 4) {
            options->standard = TV_STANDARD_VESA_640X480X60;
        } else {
            options->standard = TV_STANDARD_NTSC_M;
        }
    }

    options->hdmi->color_space = options->hdmi_color_space;
    options->hdmi->pixel_repetition = options->hdmi_pixel_repetition;

    if (options->apply) {
        RMstatus status = RM_DONE;
        uint32_t kind = options->output_kind;
        // A video mode file takes precedence over every output kind.
        if (options->vmf_file[0]) {
            status = apply_videomode_from_vmf_file(context, options);
        } else if (kind == DISPLAY_OUTPUT_HDMI) {
            // The HDMI output takes its mode from the standard chosen above.
        } else if (options->dual_standard) {
            status = apply_dual_standard(context, options);
        } else if (kind == 0 || (kind >= 5 && kind <= 7)) {
            status = set_component_videomode_from_edmode(context, options);
            // In dual mode the output ports also get the mode.
            if (status == RM_DONE && dualMode)
                status = apply_outports_videomode(context, options, 1);
        } else {
            status = DCCSetStandard(context->dcc, context->route, options->standard);
        }
        if (status != RM_DONE)
            return status;
    }

    // Pictures are shown in order and the first failure ends the loop; disabled ones only clear
    // their source slot.
    for (int i = 0; i < DISPLAY_OSD_PICTURES; i++) {
        int status = QV_show_osd_picture(context, options, i, profile);
        if (status != 6)
            return status;
    }
    return 6;
}

int QV_show_osd_picture(display_context* context, display_options* options, int index, osd_profile* profile)
{
    osd_picture_options* picture = &options->osd_pictures[index];
    if (!picture->enable) {
        context->osd_sources[index] = nullptr;
        return 6;
    }
    uint32_t scaler = 0;
    if (DCCGetScalerModuleID(context->dcc, picture->route, OSD_SCALER_SURFACE, picture->scaler_index, &scaler) !=
        RM_DONE)
        return 9;

    // The picture carries the shared mixer value into QV_apply_osd_pictureX.
    picture->mixer_value = options->mixer_value;
    int status = QV_apply_osd_pictureX(context, picture, profile, &context->osd_sources[index], options);
    if (status != 6)
        return status;

    RUA* rua = context->rua;
    uint32_t mode = options->scaler_mode;
    RMstatus set = displayCommand(rua, scaler, RUA_PROP_SCALER_MODE, &mode, sizeof mode);
    // Recorded even when the setting failed.
    context->last_scaler_value = mode;
    if (set != RM_DONE)
        return set;
    // The format mode is sent only for ARGB8888 and RGB565 pictures.
    if (profile->ColorFormat == GFX_COLOR_FORMAT_ARGB8888 || profile->ColorFormat == GFX_COLOR_FORMAT_RGB565) {
        uint32_t formatMode = options->scaler_format_mode;
        set = displayCommand(rua, scaler, RUA_PROP_SCALER_FORMAT_MODE, &formatMode, sizeof formatMode);
        // A scaler without this setting still shows the picture.
        if (set != RM_DONE && set != RM_NOT_SUPPORTED)
            return set;
    }
    uint32_t key[4] = {248, 0, 248, 0};
    // Sampling mode 4 takes a different key in the first and third words.
    if (profile->SamplingMode == 4) {
        key[0] = 255;
        key[2] = 255;
    }
    set = displayCommand(rua, scaler, RUA_PROP_SCALER_COLOR_KEY, key, sizeof key);
    if (set != RM_DONE)
        return set;
    // The settings above take effect with this validation.
    set = displayCommand(rua, scaler, RUA_PROP_VALIDATE, nullptr, 0);
    if (set != RM_DONE)
        return set;

    // The status record is optional.
    if (context->status) {
        context->status->pictures[index].scaler_id = scaler;
        context->status->pictures[index].window = picture->window;
        context->status->pictures[index].shown = 1;
    }

    // Only the first picture is dumped, and only when a dump directory is given.
    if (index == 0 && options->dump_dir[0]) {
        RUAScalerInfo info;
        RUAGetProperty(rua, scaler, RUA_PROP_SCALER_INFO, &info, sizeof info);
        dumpBitmapInfo(context, 0, options->dump_dir);
        dump_dvi_init(context, options->dump_dir);
    }
    return 6;
}

/* Fills the new OSD with its cleared colour: transparent black at 32 bits,
 * the colour key 0xF81F at 16. */
static int clearOsdPixels(RUA* rua, uint32_t address, uint32_t size)
{
    if (RUALock(rua, address, size) != RM_DONE) {
        QVLOG_COLOUR(LOG_COLOUR, "failed RUALock ");
        return 9;
    }
    // From here on, every exit unmaps what was mapped and unlocks the range.
    uint8_t* pixels = RUAMap(rua, address, size);
    if (!pixels) {
        QVLOG_COLOUR(LOG_COLOUR, "failed RUAmap ");
        RUAUnLock(rua, address, size);
        return 9;
    }
    if (BYTES_PER_PIXEL == 2) {
        uint16_t* p = reinterpret_cast<uint16_t*>(pixels);
        // size / 2 pixels of 2 bytes each.
        for (uint32_t i = 0; i < size / 2; i++)
            p[i] = 0xF81F;
    } else {
        // size is rounded down to whole 4-byte pixels: 10 bytes clears 8.
        memset(pixels, 0, size / 4 * 4);
    }
    RUAUnMap(rua, pixels, size);
    RUAUnLock(rua, address, size);
    return 6;
}

int QV_apply_osd_pictureX(display_context* context, osd_picture_options* picture, osd_profile* profile,
                          DCCVideoSource** source, display_options* /*options*/)
{
    // Routes 1 to 3 are refused. Route 0 goes through the mixer, and any other route goes straight
    // to the scaler.
    if (picture->route >= 1 && picture->route <= 3)
        return 9;
    bool withMixer = picture->route == 0;

    RUA* rua = context->rua;
    uint32_t scaler = 0;
    if (DCCGetScalerModuleID(context->dcc, picture->route, OSD_SCALER_SURFACE, picture->scaler_index, &scaler) !=
        RM_DONE)
        return 9;

    if (withMixer) {
        uint32_t index = 0;
        // Sends the scaler ID and gets back the mixer input index that addresses its source.
        RMstatus status = RUAExchangeProperty(rua, RUA_MODULE_MIXER, RUA_PROP_MIXER_INPUT_INDEX, &scaler,
                                              sizeof scaler, &index, sizeof index);
        if (status != RM_DONE)
            return status;
        uint32_t mixerSource = RUA_MIXER_SOURCE(index, RUA_MODULE_MIXER);
        uint32_t state = 2;
        status = displayCommand(rua, mixerSource, RUA_PROP_SOURCE_STATE, &state, sizeof state);
        if (status == RM_DONE)
            status = displayCommand(rua, mixerSource, RUA_PROP_SOURCE_WINDOW, &picture->window,
                                    sizeof picture->window);
        if (status == RM_DONE)
            status = displayCommand(rua, mixerSource, RUA_PROP_SOURCE_VALUE, &picture->mixer_value,
                                    sizeof picture->mixer_value);
        if (status == RM_DONE)
            status = displayCommand(rua, RUA_MODULE_MIXER, RUA_PROP_VALIDATE, nullptr, 0);
        if (status != RM_DONE)
            return status;
    }

    // The scaler is disabled while its format and source change, and enabled again at the end.
    uint8_t enable = 0;
    RMstatus status = RUASetProperty(rua, scaler, RUA_PROP_SCALER_ENABLE, &enable, sizeof enable, 0);
    if (status != RM_DONE)
        return status;
    uint32_t format = 8;
    // Its status is unchecked; the profile's format replaces this one below.
    RUASetProperty(rua, scaler, RUA_PROP_SCALER_FORMAT, &format, sizeof format, 0);

    uint32_t pictureAddress = 0, pixelAddress = 0, pixelSize = 0;
    status = DCCOpenOSDVideoSource(context->dcc, profile, source);
    if (status == RM_DONE)
        status = DCCGetOSDPictureInfo(*source, 0, &pictureAddress, &pixelAddress, &pixelSize);
    if (status != RM_DONE) {
        // manutest silences this log.
        if (!manutest)
            QVLOG("Cannot get osd buffer info %d", (int)status);
        return 9;
    }

    // The pixels are cleared before the scaler is given the source and enabled.
    if (clearOsdPixels(rua, pixelAddress, pixelSize) != 6)
        return 9;

    format = profile->ColorFormat;
    if (RUASetProperty(rua, scaler, RUA_PROP_SCALER_FORMAT, &format, sizeof format, 0) != RM_DONE)
        return 9;
    // The source is detached while the alpha is set and attached again afterwards.
    if (DCCSetSurfaceSource(context->dcc, scaler, nullptr) != RM_DONE)
        return 9;

    // The alpha settings' statuses are not checked.
    if (profile->ColorFormat == 7 || profile->ColorFormat == 8 || profile->SamplingMode == 5 ||
        profile->SamplingMode == 6) {
        uint32_t alpha = picture->alpha_level;
        displayCommand(rua, scaler, RUA_PROP_SCALER_ALPHA, &alpha, sizeof alpha);
        if (profile->SamplingMode == 6)
            displayCommand(rua, scaler, RUA_PROP_SCALER_ALPHA2, &alpha, sizeof alpha);
    }

    if (DCCSetSurfaceSource(context->dcc, scaler, *source) != RM_DONE)
        return 9;
    RUAScalerInfo info;
    RUAGetProperty(rua, scaler, RUA_PROP_SCALER_INFO, &info, sizeof info);
    enable = 1;
    // The enable's status is the function's result.
    return RUASetProperty(rua, scaler, RUA_PROP_SCALER_ENABLE, &enable, sizeof enable, 0);
}
