#include "QVGfxObject.h"

#include <stdlib.h>
#include <string.h>

#include "QVFontLock.h"
#include "QVGfx.h"
#include "QVGfxLock.h"
#include "QVLog.h"
#include "QVMemManager.h"
#include "basis.h"
#ifndef QVGFX_CLIENT
#include "external/parse_display_cmdline.h"
#endif

#include <stdio.h>

// The font class joins the table's re-pointing as soon as it is part of the
// library.
#if __has_include("QVFont.h")
#include "QVFont.h"
#define QV_HAVE_FONT_CLASS 1
#endif

/* Property numbers the set-up uses beside the engine's and the display's. */
static const uint32_t GFX_WORK_SIZE_REQUEST = 10;
static const uint32_t SCALER_STATE_RUNNING = 3;
/* Asks the mixer for the input index of the OSD's scaler. */
static const uint32_t SCALER_REQUEST = 10;

QVGfxObject::QVGfxObject(const char* /*name*/)
{
    // A plain record of handles and vendor records: all zero to begin with.
    memset(static_cast<void*>(this), 0, sizeof *this);
}

QVGfxObject::~QVGfxObject() {}

uint32_t QVGfxObject::getOsdAddr(int i) const
{
    return (i >= 0 && i < 4) ? mOsdAddr[i] : 0;
}

void QVGfxObject::setConfFile(const char* path)
{
    if (!path)
        return;
    strncpy(mConfFile, path, sizeof mConfFile - 1);
    mConfFile[sizeof mConfFile - 1] = '\0';
}

void QVGfxObject::getConfFile(char* out) const
{
    if (!out)
        return;
    // The caller's buffer holds 1024 chars, like ours.
    memcpy(out, mConfFile, strnlen(mConfFile, sizeof mConfFile - 1) + 1);
}

void QVGfxObject::fillOsdProfile()
{
    if (BYTES_PER_PIXEL != 4)
        BYTES_PER_PIXEL = 2;
    unsigned int width = 0, height = 0;
    QVgetScreenSize(&width, &height);
    mOsdProfile.ColorMode = 1;
    mOsdProfile.ColorFormat = BYTES_PER_PIXEL == 4 ? GFX_COLOR_FORMAT_ARGB8888 : GFX_COLOR_FORMAT_RGB565;
    mOsdProfile.SamplingMode = BYTES_PER_PIXEL == 4 ? 4 : 5;
    mOsdProfile.Width = width;
    mOsdProfile.Height = height;
    mOsdProfile.ColorSpace = 3;
    mOsdProfile.PixelAspectRatioX = 1;
    mOsdProfile.PixelAspectRatioY = 1;
}

void QVGfxObject::useOsdMixer()
{
    mMixer = RUA_MODULE_MIXER;
    mScalerRequest = SCALER_REQUEST;
}

#ifndef QVGFX_CLIENT
/* The display owner's set-up of the display chain; the client library sets
 * up none and brings its own init, initDcc and exitDcc. */

static const char* const TSETUP_PATH = "/INIT/tsetup.dat";

int QVGfxObject::init(int argc, char** argv, unsigned long poolSize)
{
    int status = initDcc(argc, argv);
    if (status != 6) {
        QVLOG("Error initDcc");
        return status;
    }
    if (poolSize != 0)
        QVsetMemManager(new QVMemManager(poolSize));

    status = initGfx();
    if (status != 6) {
        QVLOG("Error initGfx");
    } else {
        status = initScaler();
        if (status != 6) {
            QVLOG("Error initScaler");
        } else {
            status = initChannel();
            if (status == 6) {
                // A resolution change keeps the fonts it has.
                status = startFonts();
                if (status == 6)
                    return 6;
            } else {
                QVLOG("Error initChannel");
            }
            exitScaler();
        }
        exitGfx();
    }

    if (poolSize != 0) {
        delete QVgetMemManager();
        QVsetMemManager(nullptr);
    }
    // A manager kept from an earlier start (a resolution change) still lives
    // in this chip instance: the instance stays until QVGfxExit.
    if (!QVgetMemManager())
        exitDcc();
    return status;
}

int QVGfxObject::parseCmdline(int argc, char** argv)
{
    if (argc < 2 || !argv)
        return 6;
    int status = 6;
    int i = 1;
    while (i < argc) {
        const char* word = argv[i];
        if (!word)
            return 9;
        if (strcmp(word, "-gfxdram") == 0) {
            if (i + 1 >= argc || !argv[i + 1])
                return 9;
            mDramController = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
            i += 2;
            continue;
        }
        if (strcmp(word, "-use_tsetup") == 0) {
            mUseTsetup = 1;
            i++;
            continue;
        }
        if (strcmp(word, "-dualmode") == 0) {
            mDualModeOption = 1;
            i++;
            continue;
        }
        int next = i;
        status = parse_playback_cmdline(argc, argv, &next, &mPlaybackOptions);
        if (status == 7)
            status = parse_display_cmdline(argc, argv, &next, &mDisplayOptions);
        if (status == 7)
            status = parse_video_cmdline(argc, argv, &next, &mVideoOptions);
        if (status != 6)
            return 9;
        // A parser that used the word moves past it; never read it again.
        i = next > i ? next : i + 1;
    }
    return status;
}

void QVGfxObject::chooseStandard(uint32_t resolution, uint32_t frequency)
{
    switch (resolution) {
    case 0:
        mDisplayOptions.standard = TV_STANDARD_NTSC_M;
        break;
    case 1:
        mDisplayOptions.standard = TV_STANDARD_480P59;
        break;
    case 2:
        mDisplayOptions.standard = frequency ? TV_STANDARD_720P60 : TV_STANDARD_720P59;
        break;
    case 3:
        mDisplayOptions.standard = frequency ? TV_STANDARD_1080I60 : TV_STANDARD_1080I59;
        break;
    default:
        break;
    }
}

void QVGfxObject::readTsetup()
{
    int output = 0, type = 0, ratio = 0, resolution = 0, frequency = 0, deinterlacing = 0;
    g_conf_t* conf = g_conf_open(TSETUP_PATH);
    if (conf) {
        output = g_conf_read_int(conf, "AV", "VIDEO_OUTPUT", 0);
        type = g_conf_read_int(conf, "AV", "VIDEO_TYPE", 0);
        ratio = g_conf_read_int(conf, "AV", "VIDEO_RATIO", 0);
        resolution = g_conf_read_int(conf, "AV", "VIDEO_RESOLUTION", 0);
        frequency = g_conf_read_int(conf, "AV", "VIDEO_FREQUENCY", 0);
        deinterlacing = g_conf_read_int(conf, "AV", "DEINTERACING_MODE", 0);
        g_conf_read_int(conf, "AV", "TV_TYPE", 0);
        g_conf_close(conf);
        QVLOG("VIDEO_OUTPUT[%d], VIDEO_TYPE[%d], VIDEO_RATIO[%d], VIDEO_RESOLUTION[%d], VIDEO_FREQUENCY[%d], "
              "DEINTERACING_MODE[%d] \n",
              output, type, ratio, resolution, frequency, deinterlacing);
    } else {
        QVLOG_RAW("configuration file open failed");
    }

    if (output == 0) {
        mDisplayOptions.output_color_space = 4;
        mDisplayOptions.output_kind = DISPLAY_OUTPUT_COMPONENT;
        chooseStandard(static_cast<uint32_t>(resolution), static_cast<uint32_t>(frequency));
        if (QVgetDualMode() == 0) {
            mDisplayOptions.standard = TV_STANDARD_NTSC_M;
            resolution = 0;
        }
    }
    mVideoResolution = static_cast<uint32_t>(resolution);
    mVideoFrequency = static_cast<uint32_t>(frequency);
}

int QVGfxObject::initDcc(int argc, char** argv)
{
    init_display_options(&mDisplayOptions);
    init_video_options(&mVideoOptions);
    init_playback_options(&mPlaybackOptions);
    mDisplayOptions.hdmi = &mHdmiControl;

    parseCmdline(argc, argv);
    mDisplayContext.route = mDisplayOptions.route;

    RMstatus status;
    if (!mRua) {
        status = RUACreateInstance(&mRua, mPlaybackOptions.chip_number);
        if (status != RM_DONE) {
            QVLOG("Error creating RUA instance! %d", (int)status);
            mRua = nullptr;
            return 9;
        }
    }
    if (!mDcc) {
        status = DCCOpen(mRua, &mDcc);
        if (status != RM_DONE) {
            QVLOG("Error Opening DCC! %d", (int)status);
            mDcc = nullptr;
            return status;
        }
    }
    status = DCCInitChainEx(mDcc, mDisplayOptions.microcode);
    if (status != RM_DONE) {
        QVLOG("Cannot initialize microcode %d", (int)status);
        return status;
    }

    mDisplayContext.rua = mRua;
    mDisplayContext.dcc = mDcc;
    mDisplayContext.status = &mDisplayStatus;
    set_default_out_window(&mDisplayStatus.pictures[0].window);
    set_default_out_window(&mDisplayStatus.pictures[1].window);
    mDisplayOptions.osd_pictures[0].enable = 1;
    mDisplayOptions.osd_pictures[0].bitmap_name = mOsdBitmapName;
    if (BYTES_PER_PIXEL == 2)
        mDisplayOptions.osd_pictures[0].alpha_level = 255;

    mVideoResolution = 0;
    mVideoFrequency = 0;
    if (mUseTsetup)
        readTsetup();

    fillOsdProfile();

    int applied = QV_apply_display_options(&mDisplayContext, &mDisplayOptions, &mOsdProfile, QVgetDualMode());
    if (applied != 6) {
        QVLOG("Cannot set display options %d", applied);
        return applied;
    }

    if (mUseTsetup && mDualModeOption) {
        QVLOG("Only Set Standard!!");
        if (mVideoResolution == 1)
            QVLOG("480p");
        chooseStandard(mVideoResolution, mVideoFrequency);
        mDisplayOptions.standard_only = 1;
        mDisplayOptions.keep_outports = 1;
        apply_outports_videomode(&mDisplayContext, &mDisplayOptions, 0);
        mDisplayOptions.standard_only = 0;
        mDisplayOptions.keep_outports = 0;
    }

    // Without the OSD's pixel address every composition would write to chip
    // address 0: refuse rather than start a display that cannot show.
    int profile = getImageProfile();
    if (profile != 6 || mOsdAddr[0] == 0) {
        QVLOG("LIBQVGFX : no OSD surface (%d)", profile);
        return profile != 6 ? profile : 9;
    }

    if (mOsdProfile.Width < 256 || mOsdProfile.Height < 256) {
        QVLOG("Image should be 256x256 or bigger and true color mOsdProfile.Width = %d, mOsdProfile.Height = %d",
              (int)mOsdProfile.Width, (int)mOsdProfile.Height);
        if (!QVgetMemManager())
            exitDcc();
        return 9;
    }

    useOsdMixer();
    return 6;
}

int QVGfxObject::getImageProfile()
{
    int result = 6;
    uint32_t size = 0;
    RMstatus status = DCCGetOSDSurfaceInfo(mDcc, mDisplayContext.osd_sources[0], nullptr, &mOsdSurface, &size);
    if (status != RM_DONE) {
        QVLOG("Cannot get surface address");
        result = status;
    }
    status = DCCGetOSDPictureInfo(mDisplayContext.osd_sources[0], 0, &mOsdPictureAddr[0], &mOsdAddr[0], &size);
    if (status != RM_DONE) {
        QVLOG("Cannot get pic address");
        result = status;
    }
    RUAPictureInfo info;
    status = RUAExchangeProperty(mRua, RUA_MODULE_DISPLAY, RUA_PROP_PICTURE_INFO, &mOsdPictureAddr[0],
                                 sizeof mOsdPictureAddr[0], &info, sizeof info);
    if (status != RM_DONE) {
        QVLOG("Cannot get picture infos");
        result = status;
    }
    return result;
}

#endif /* !QVGFX_CLIENT */

int QVGfxObject::initGfx()
{
    uint32_t request = GFX_WORK_SIZE_REQUEST;
    RUAGfxWorkSizes sizes = {0, 0};
    if (RUAExchangeProperty(mRua, RUA_MODULE_GFX_CLASS, RUA_PROP_GFX_WORK_SIZES, &request, sizeof request, &sizes,
                            sizeof sizes) != RM_DONE) {
        QVLOG("Error getting dram size for mGfx engine");
        return 9;
    }

    memset(&mGfxOpen, 0, sizeof mGfxOpen);
    mGfxOpen.queue_count = 10;
    mGfxOpen.priority = 1;
    mGfxOpen.cached_size = sizes.cached_size;
    mGfxOpen.uncached_size = sizes.uncached_size;
    if (sizes.cached_size) {
        mCachedKey = QVmalloc(sizes.cached_size, QV_MEM_PINNED, "gfx cache");
        mGfxOpen.cached_address = QVgetRua(mCachedKey);
    }
    if (sizes.uncached_size) {
        mUncachedKey = QVmalloc(sizes.uncached_size, QV_MEM_PINNED, "gfx uncache");
        mGfxOpen.uncached_address = QVgetRua(mUncachedKey);
    }

    uint32_t engineClass = RUA_MODULE_GFX_CLASS;
    uint32_t count = 0;
    if (RUAExchangeProperty(mRua, RUA_MODULE_SYSTEM, RUA_PROP_SYSTEM_ENGINE_COUNT, &engineClass,
                            sizeof engineClass, &count, sizeof count) != RM_DONE) {
        QVLOG("Error getting mGfx engine count");
        freeWorkAreas();
        return 9;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint32_t id = RUA_GFX_ENGINE_MODULE(i);
        if (RUASetProperty(mRua, id, GFX_PROP_OPEN, &mGfxOpen, sizeof mGfxOpen, 0) == RM_DONE) {
            mGfx = id;
            return 6;
        }
    }
    QVLOG("Cannot open a mGfx engine [0..%lu[", (unsigned long)count);
    freeWorkAreas();
    return 9;
}

int QVGfxObject::initScaler()
{
    RMstatus status = RUAExchangeProperty(mRua, mMixer, RUA_PROP_MIXER_INPUT_INDEX, &mScalerRequest,
                                          sizeof mScalerRequest, &mScalerInputIndex, sizeof mScalerInputIndex);
    if (status != RM_DONE) {
        QVLOG("Cannot get mScaler index");
        return status;
    }
    mMixerSource = RUA_MIXER_SOURCE(mScalerInputIndex, mMixer);

    uint32_t state = SCALER_STATE_RUNNING;
    do
        status = RUASetProperty(mRua, mMixerSource, RUA_PROP_SOURCE_STATE, &state, sizeof state, 0);
    while (status == RM_PENDING);
    if (status != RM_DONE) {
        QVLOG("Cannot set mScaler's state on mMixer");
        return status;
    }
    do
        status = RUASetProperty(mRua, mMixer, RUA_PROP_VALIDATE, nullptr, 0, 0);
    while (status == RM_PENDING);
    if (status != RM_DONE) {
        QVLOG("Cannot validate mMixer");
        return status;
    }

    RUAEvent event = {RUA_MODULE_DISPLAY, getDisplayUpdateEvent(mMixer)};
    for (;;) {
        state = 0;
        status = RUAGetProperty(mRua, mMixerSource, RUA_PROP_SOURCE_STATE, &state, sizeof state);
        if (status != RM_DONE)
            QVLOG("error getting source state %s", RMstatusToString(status));
        if (status == RM_DONE && state == SCALER_STATE_RUNNING)
            return 6;
        status = RUAWaitForMultipleEvents(mRua, &event, 1, 1000000, nullptr);
        if (status != RM_DONE)
            QVLOG("wait for display update event completion failed, %s", RMstatusToString(status));
    }
}

int QVGfxObject::initChannel()
{
    static const uint32_t surfaces[4] = {GFX_SURFACE_DESTINATION, GFX_SURFACE_BACKGROUND, GFX_SURFACE_SOURCE,
                                         GFX_SURFACE_STRETCH_SOURCE};
    for (uint32_t surface : surfaces) {
        GfxSurfaceFormatRecord format = {surface, mOsdProfile.ColorFormat, mOsdProfile.SamplingMode,
                                         mOsdProfile.ColorMode, mOsdProfile.ColorSpace};
        int status = gfxCommand(GFX_PROP_SURFACE_FORMAT, &format, sizeof format);
        if (status != 6)
            return status;
    }
    if (mOsdProfile.ColorFormat != GFX_COLOR_FORMAT_RGB565)
        return 6;
    for (uint32_t surface : surfaces) {
        GfxSurfaceKeyRecord key;
        memset(&key, 0, sizeof key);
        key.surface = surface;
        key.key = 0x00F800F8;
        int status = gfxCommand(GFX_PROP_SURFACE_KEY, &key, sizeof key);
        if (status != 6)
            return status;
    }
    return 6;
}

int QVGfxObject::gfxCommand(uint32_t property, void* record, uint32_t size)
{
    RUAEvent event = {mGfx, RUA_GFX_EVENT_MASK};
    RMstatus status = RM_PENDING;
    for (int attempt = 0; attempt < 5 && status == RM_PENDING; attempt++) {
        status = RUASetProperty(mRua, mGfx, property, record, size, 0);
        if (status == RM_PENDING)
            while (RUAWaitForMultipleEvents(mRua, &event, 1, 1000000, nullptr) != RM_DONE) {
            }
    }
    if (status != RM_DONE)
        return status;
    while (RUAWaitForMultipleEvents(mRua, &event, 1, 1000000, nullptr) != RM_DONE) {
    }
    return 6;
}

void QVGfxObject::freeWorkAreas()
{
    if (mGfxOpen.cached_address) {
        QVputRua(mCachedKey);
        QVfree(mCachedKey);
    } else if (mCachedKey) {
        QVfree(mCachedKey);
    }
    if (mGfxOpen.uncached_address) {
        QVputRua(mUncachedKey);
        QVfree(mUncachedKey);
    } else if (mUncachedKey) {
        QVfree(mUncachedKey);
    }
    mCachedKey = 0;
    mUncachedKey = 0;
    mGfxOpen.cached_address = 0;
    mGfxOpen.uncached_address = 0;
}

int QVGfxObject::exitGFX()
{
    exitChannel();
    exitGfx();
    exitScaler();
    return 6;
}

int QVGfxObject::exitChannel()
{
    return 6;
}

int QVGfxObject::exitScaler()
{
    return 6;
}

int QVGfxObject::exitGfx()
{
    if (mGfx) {
        uint32_t zero = 0;
        if (RUASetProperty(mRua, mGfx, GFX_PROP_CLOSE, &zero, sizeof zero, 0) != RM_DONE)
            QVLOG("Cannot close de mGfx accelerator");
        mGfx = 0;
    }
    freeWorkAreas();
    return 6;
}

int QVGfxObject::exitDCC()
{
    return exitDcc();
}

#ifndef QVGFX_CLIENT
int QVGfxObject::exitDcc()
{
    int result = 6;
    if (mDcc) {
        clear_display_options(&mDisplayContext, &mDisplayOptions);
        RMstatus status = DCCClose(mDcc);
        if (status != RM_DONE)
            result = status;
        mDcc = nullptr;
    }
    if (mRua) {
        RMstatus status = RUADestroyInstance(mRua);
        if (status != RM_DONE && result == 6)
            result = status;
        mRua = nullptr;
    }
    // The handles are gone: nothing may reach the old display chain.
    memset(&mDisplayContext, 0, sizeof mDisplayContext);
    memset(mOsdAddr, 0, sizeof mOsdAddr);
    return result;
}

int QVGfxObject::clearDisplayOptions()
{
    clear_display_options(&mDisplayContext, &mDisplayOptions);
    return 6;
}
#endif /* !QVGFX_CLIENT */

/* ------------------------------------------------------------------------ */
/* The installed-font table                                                 */
/* ------------------------------------------------------------------------ */

namespace {

const char* const DEFAULT_FONT_NAME = "default font";
const size_t KEY_CHARS = sizeof(QVFontSlot::key);

QVFontSlot gFontSlots[QV_FONT_SLOTS];
// The slot that holds the default font, or none. It may point at a slot that
// was unloaded since: fonts then resolve to no face until a new default.
QVFontSlot* gDefaultSlot = nullptr;
// Every QVFont alive, in construction order (pointers only).
g_list_t* gFontList = nullptr;

bool sameKey(const char* a, const char* b)
{
    return strncmp(a, b, KEY_CHARS) == 0;
}

// The first slot of first..QV_FONT_SLOTS-1 under key that holds a font (or
// any slot under key when loaded is false).
QVFontSlot* findSlot(const char* key, int first, bool loaded)
{
    for (int i = first; i < QV_FONT_SLOTS; i++)
        if (sameKey(gFontSlots[i].key, key) && (!loaded || gFontSlots[i].font))
            return &gFontSlots[i];
    return nullptr;
}

QVFontSlot* firstFreeSlot()
{
    for (QVFontSlot& slot : gFontSlots)
        if (!slot.font)
            return &slot;
    return nullptr;
}

// A slot other than self (any slot for NULL) that holds the face.
bool faceShared(const QVFontSlot* self, ztFont font)
{
    for (const QVFontSlot& slot : gFontSlots)
        if (&slot != self && slot.font == font)
            return true;
    return false;
}

// directory + "/" + key, the one place a font file is sought; false when it
// does not fit, which callers treat as a missing file. The refusal names
// that path, so that a name in the wrong case or an absolute path shows
// where it was sought.
bool slotPath(char (&path)[sizeof(QVFontSlot::path)], const char* key)
{
    int n = snprintf(path, sizeof path, "%s/%s", QVgetFontDirectory(), key);
    return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

// Installs the file at path into the engine and returns the face it added
// (the last face of a file of several), or NULL with the failure logged.
// Runs under the font mutex.
ztFont installFace(const char* path, int slotNumber)
{
    int before = zt_GetFontList(nullptr);
    if (zt_InstallFont(path, 0) == -1) {
        QVLOG("LIBQVGFX : failed zt_InstallFont");
        return nullptr;
    }
    ztFont* list = nullptr;
    int count = zt_GetFontList(&list);
    ztFont face = count > before && list ? list[count - 1] : nullptr;
    if (!face)
        QVLOG("LIBQVGFX : error font %d not exist", slotNumber);
    return face;
}

// The slot takes the face just installed: drawing must use that face, not an
// older one of the same family, and unloading must delete that face.
template <size_t N>
void copyField(char (&field)[N], const char* text)
{
    size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

void fillSlot(QVFontSlot* slot, const char* path, const char* key, ztFont face)
{
    memset(slot, 0, sizeof *slot);
    copyField(slot->path, path);
    copyField(slot->key, key);
    copyField(slot->faceName, face->familyName ? face->familyName : "");
    slot->font = face;
    slot->loadCount = 1;
}

// Takes a slot's last load out of the table: the slot is cleared at once, so
// no lookup resolves to it any more, while its face stays in the engine until
// the fonts that hold it are re-pointed (dropFace): a font drawing meanwhile
// still has a live face. Runs under the font mutex.
ztFont takeOut(QVFontSlot* slot)
{
    ztFont face = slot->font;
    memset(slot, 0, sizeof *slot);
    return face;
}

// Deletes a face taken out of the table, unless a slot holds it too. Runs
// under the font mutex, after the fonts that held it were re-pointed.
void dropFace(ztFont face)
{
    if (face && !faceShared(nullptr, face))
        zt_DeleteFont(face);
}

// What retiring the old default leaves to do once the font mutex is let go.
struct Retired {
    bool lastLoad = false;     // its fonts are re-pointed by key
    char key[KEY_CHARS] = {0}; // the old default's key
    ztFont face = nullptr;     // for dropFace after that
};

// Retires the default slot `old` for a new default: one load of several
// goes, or its last load, which takes the slot out. Runs under the font mutex.
Retired retireDefault(QVFontSlot* old)
{
    Retired retired;
    if (old->loadCount >= 2) {
        old->loadCount--;
        return retired;
    }
    retired.lastLoad = true;
    memcpy(retired.key, old->key, sizeof retired.key);
    retired.face = takeOut(old);
    return retired;
}

} // namespace

int QVGfxObject::initFontEngine(char* poolSize)
{
    QVGfxLock gfxLock;
    QVFontLock lock;
    return zt_InitFontEngine(static_cast<int>(reinterpret_cast<intptr_t>(poolSize)), 0x80000);
}

int QVGfxObject::loadFont(const char* name)
{
    QVGfxLock gfxLock;
    if (!name)
        return 6;
    char key[KEY_CHARS];
    QVfontKey(key, name);

    // One hold for the whole run, so two threads never take the same slot.
    QVFontLock lock;
    if (QVFontSlot* slot = findSlot(key, 0, true)) {
        slot->loadCount++;
        return 6;
    }
    QVFontSlot* slot = firstFreeSlot();
    if (!slot) {
        QVLOG("LIBQVGFX : failed loadFont, unload another font");
        return 9;
    }
    char path[sizeof(QVFontSlot::path)];
    if (!slotPath(path, key) || !g_file_exist(path)) {
        QVLOG("LIBQVGFX : failed font file not exist: %s/%s", QVgetFontDirectory(), key);
        return 9;
    }
    ztFont face = installFace(path, static_cast<int>(slot - gFontSlots));
    if (!face)
        return 9;
    fillSlot(slot, path, key, face);
    return 6;
}

int QVGfxObject::unloadFont(const char* name)
{
    QVGfxLock gfxLock;
    if (!name)
        return 6;
    char key[KEY_CHARS];
    QVfontKey(key, name);

    QVFontLock lock;
#ifdef QVGFX_CLIENT
    // A client has no configured default: slot 0 holds a font it loaded and
    // unloads like any other.
    QVFontSlot* slot = findSlot(key, 0, false);
#else
    // Slot 0 holds the font configured as default and stays.
    QVFontSlot* slot = findSlot(key, 1, false);
#endif
    if (!slot)
        return 6;
    if (slot->loadCount >= 2) {
        slot->loadCount--;
        return 6;
    }
    bool wasDefault = slot == gDefaultSlot;
    ztFont face = takeOut(slot);
    lock.unlock();
    QVchangeFontList(nullptr, key);
    // Fonts on the default held this face too: they now resolve to no face
    // until a new default is set.
    if (wasDefault)
        QVchangeFontList(nullptr, nullptr);
    // No font holds the face any more.
    lock.lock();
    dropFace(face);
    return 6;
}

ztFont QVGfxObject::getFont(char* name, long length)
{
    QVGfxLock gfxLock;
    if (!name)
        return gDefaultSlot ? gDefaultSlot->font : nullptr;
    auto toDefault = [&]() -> ztFont {
        if (!gDefaultSlot)
            return nullptr;
        if (length > 0)
            strncpy(name, DEFAULT_FONT_NAME, static_cast<size_t>(length));
        return gDefaultSlot->font;
    };
    if (!name[0])
        return toDefault();
    QVFontSlot* slot = findSlot(name, 0, false);
    if (!slot)
        return toDefault();
    if (slot == gDefaultSlot && slot->loadCount == 1)
        return toDefault();
    return slot->font;
}

int QVchangeDefaultFont(const char* name)
{
    QVGfxLock gfxLock;
    if (!name)
        return 9;
    char key[KEY_CHARS];
    QVfontKey(key, name);

    // The table changes under one hold of the font mutex, so a thread that
    // resolves or loads a font meanwhile sees it before or after the change.
    QVFontLock lock;
    QVFontSlot* old = gDefaultSlot;
    QVFontSlot* slot = findSlot(key, 0, true);
    if (slot) {
        // Already installed: it becomes the default, with one more load when
        // it takes over from another default.
        if (old == slot)
            old = nullptr;
        else if (old)
            slot->loadCount++;
    } else {
        char path[sizeof(QVFontSlot::path)];
        if (!slotPath(path, key) || !g_file_exist(path)) {
            QVLOG("LIBQVGFX : failed font file not exist: %s/%s", QVgetFontDirectory(), key);
            return 9;
        }
        // Refused before anything is installed: a face no slot records would
        // stay in the engine's registry for good.
        slot = firstFreeSlot();
        if (!slot) {
            QVLOG("LIBQVGFX : failed loadFont, unload another font");
            return 9;
        }
        ztFont face = installFace(path, 0);
        if (!face)
            return 9;
        // The default pointer may still be on this free slot (its font was
        // unloaded): there is no old default to retire then.
        if (old == slot)
            old = nullptr;
        fillSlot(slot, path, key, face);
    }
    // The new default is in place before the old one goes, so the fonts that
    // are re-pointed land on it.
    gDefaultSlot = slot;
    Retired retired;
    if (old)
        retired = retireDefault(old);
    lock.unlock();
    if (retired.lastLoad)
        QVchangeFontList(nullptr, retired.key);
    QVchangeFontList(nullptr, nullptr);
    if (retired.face) {
        lock.lock();
        dropFace(retired.face);
    }
    return 6;
}

int QVgetDefaultFontName(char* out, long length)
{
    QVGfxLock gfxLock;
    if (!gDefaultSlot) {
        QVLOG("Default Font is NULL");
        return 6;
    }
    if (out && length > 0) {
        strncpy(out, gDefaultSlot->key, static_cast<size_t>(length));
        out[length - 1] = '\0';
    }
    return 6;
}

int QVchangeFontList(const char* newName, const char* oldName)
{
    QVGfxLock gfxLock;
#ifdef QV_HAVE_FONT_CLASS
    char sought[KEY_CHARS];
    strncpy(sought, oldName ? oldName : DEFAULT_FONT_NAME, sizeof sought - 1);
    sought[sizeof sought - 1] = '\0';
    char name[KEY_CHARS];
    for (g_list_t* cell = gFontList; cell; cell = cell->next) {
        QVFont* font = static_cast<QVFont*>(cell->data);
        if (font->getFontName(name, sizeof name) == 6 && sameKey(name, sought))
            font->setFontName(newName);
    }
#else
    (void)newName;
    (void)oldName;
#endif
    return 6;
}

int QVaddToFontList(QVFont* font)
{
    QVGfxLock gfxLock;
    if (!font)
        return 9;
    gFontList = g_list_append(gFontList, font);
    return 6;
}

int QVremoveFromFontList(QVFont* font)
{
    QVGfxLock gfxLock;
    if (!font)
        return 9;
    gFontList = g_list_remove(gFontList, font);
    return 6;
}

void QVclearFontTable(const char* defaultName)
{
    QVGfxLock gfxLock;
    memset(gFontSlots, 0, sizeof gFontSlots);
    gDefaultSlot = nullptr;
    QVfontKey(gFontSlots[0].key, defaultName);
}

void QVshowFontTable()
{
    QVGfxLock gfxLock;
    for (const QVFontSlot& slot : gFontSlots)
        fprintf(stderr, "%s\t[ face : %s | file : %s | path : %s | loadCount : %ld ]\n",
                &slot == gDefaultSlot ? "*" : "", slot.faceName, slot.key, slot.path,
                static_cast<long>(slot.loadCount));
}

int QVGfxObject::startFonts()
{
    QVGfxLock gfxLock;
    if (gDefaultSlot)
        return 6;
    int engine = initFontEngine(nullptr);
    if (engine != 0) {
        QVLOG("LIBQVGFX : failed zt_InitFontEngine %d", engine);
        termFontEngine();
        return 9;
    }
#ifdef QVGFX_CLIENT
    // A client loads the fonts it draws with itself.
    return 6;
#else
    // Text is part of every screen: without its default font the display
    // owner does not start, rather than fail at the first string.
    char key[KEY_CHARS];
    memcpy(key, gFontSlots[0].key, sizeof key);
    if (QVchangeDefaultFont(key) != 6) {
        QVLOG("LIBQVGFX : failed default font %s in %s", key, QVgetFontDirectory());
        termFontEngine();
        return 9;
    }
    return 6;
#endif
}

int QVGfxObject::termFontEngine()
{
    QVGfxLock gfxLock;
    // The fonts themselves belong to whoever made them; only the list goes,
    // and with it every font's hold on the faces deleted below.
#ifdef QV_HAVE_FONT_CLASS
    for (g_list_t* cell = gFontList; cell; cell = cell->next)
        static_cast<QVFont*>(cell->data)->endOfStart();
#endif
    g_list_free(gFontList);
    gFontList = nullptr;
    QVFontLock lock;
    for (QVFontSlot& slot : gFontSlots) {
        if (slot.font)
            zt_DeleteFont(slot.font);
        slot.font = nullptr;
    }
    // At 16 bits per pixel the engine keeps running (a client may share it).
    if (BYTES_PER_PIXEL == 4)
        zt_TermFontEngine();
    return 6;
}

int QVGfxObject::exit()
{
    exitChannel();
    exitGfx();
    exitScaler();
    termFontEngine();
    return exitDcc();
}
