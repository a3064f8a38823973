/*
 * QVGfxObject: the process's one device object. In the display owner it
 * opens the chip instance and the display chain, chooses the TV standard,
 * sets up the OSD surface and its scaler, opens the 2-D graphics engine with
 * its work memory and describes the engine's four surfaces. A client
 * process's device object sets up no display chain: it opens a chip instance,
 * an engine, a mixer input and engine surfaces of its own and learns the OSD
 * address from the display owner. Every drawing class takes its handles from
 * here: getRUA, getGfx (the engine module), getOsdAddr and the OSD profile,
 * and sends engine records through gfxCommand.
 */
#ifndef QVGFXOBJECT_H
#define QVGFXOBJECT_H

#include <stdint.h>

#include "dcc.h"
#include "display_options.h"
#include "gfx_engine.h"
#include "rua.h"
#include "ztEngine.h"

class QVFont;

/* One entry of the installed-font table: a face installed in the font
 * engine under a key (its file name, lower-cased). A slot is free exactly
 * while it holds no font. */
struct QVFontSlot {
    char faceName[128];
    char key[128];
    char path[1024];
    ztFont font;
    int32_t loadCount;
};

/* Number of slots of the installed-font table; slot 0 holds the font
 * configured as default at start-up. */
enum { QV_FONT_SLOTS = 5 };

class QVGfxObject {
public:
    /* Every field zero; the name has no effect. */
    explicit QVGfxObject(const char* name);
    /* Does nothing: the exit methods take the device down. */
    ~QVGfxObject();

    QVGfxObject(const QVGfxObject&) = delete;
    QVGfxObject& operator=(const QVGfxObject&) = delete;

    /* Sets everything up; 6 or the failing step's status, with the steps
     * already done undone. A non-zero pool makes the global memory manager.
     * The init and exit steps are QVGfxInit's and QVGfxExit's: a program
     * reaches the one device object through QVgetGfxObject() and calls
     * neither. */
    int init(int argc, char** argv, unsigned long poolSize);
    int initDcc(int argc, char** argv);
    int initGfx();
    int initScaler();
    int initChannel();

    int exitGFX();
    int exitChannel();
    int exitScaler();
    int exitGfx();
    int exitDCC();
    int exitDcc();
    int clearDisplayOptions();
    int exit();
    int termFontEngine();

    /* The installed-font table (process-wide). initFontEngine starts the font
     * engine (a NULL argument: its default pool). loadFont installs a file of
     * the font directory, or counts one more load of it; unloadFont undoes
     * one load (slot 0 is never unloaded). */
    int initFontEngine(char* poolSize);
    int loadFont(const char* name);
    int unloadFont(const char* name);
    /* The face a font name resolves to; name may be rewritten to
     * "default font" (at most length chars) when it resolves to the default. */
    ztFont getFont(char* name, long length);

    int getImageProfile();
    int parseCmdline(int argc, char** argv);

    /* The engine command: the record goes to the engine as property; up to 5
     * attempts while the engine answers 7, each followed by a wait for the
     * engine's event, and a wait for the event after success. 6 or the last
     * status. */
    int gfxCommand(uint32_t property, void* record, uint32_t size);

    RUA* getRUA() const { return mRua; }
    uint32_t getGfx() const { return mGfx; }
    uint32_t getOsdAddr(int i) const;
    /* Client library only: stores OSD address i (0..3), the one the display
     * owner reported; 6, or 9 for another i. */
    int setOsdAddr(int i, unsigned long address);
    /* Client library only: the OSD that chip memory's header says is shown
     * lies at osd and has this process's screen size and pixel format (the
     * client copies to it, and draws into the owner's buffers, at its own).
     * False, with a log line saying what differs, otherwise. */
    __attribute__((visibility("hidden"))) bool osdShownIsMine(unsigned long osd);
    /* Client library only: the OSD shown is of this process's pixel format.
     * The owner makes its windows' buffers at its own depth at the time. */
    __attribute__((visibility("hidden"))) bool osdDepthIsMine();
    osd_profile* getOsdProfile() { return &mOsdProfile; }
    uint32_t getDramController() const { return mDramController; }
    void setConfFile(const char* path);
    void getConfFile(char* out) const;

    /* What the command line and "/INIT/tsetup.dat" chose. */
    bool getUseTsetup() const { return mUseTsetup != 0; }
    bool getDualModeOption() const { return mDualModeOption != 0; }
    const display_options* getDisplayOptions() const { return &mDisplayOptions; }

private:
    void readTsetup();
    void freeWorkAreas();
    void chooseStandard(uint32_t resolution, uint32_t frequency);
    /* Starts the font engine with the configured default font unless a
     * default is selected already; 6, or 9 with everything undone. */
    int startFonts();
    /* The OSD profile from the screen size and BYTES_PER_PIXEL (which
     * becomes 2 unless it is 4). */
    void fillOsdProfile();
    /* The OSD's mixer and the request for its scaler's input. */
    void useOsdMixer();

    RUA* mRua;
    uint32_t mOsdSurface;
    osd_profile mOsdProfile;
    char mConfFile[1024];
    uint32_t mDramController;
    uint32_t mMixer;
    uint32_t mScalerRequest;
    uint32_t mScalerInputIndex;
    uint32_t mMixerSource;
    uint32_t mGfx;
    GfxOpenRecord mGfxOpen;
    uint8_t mUseTsetup;
    uint8_t mDualModeOption;
    uint32_t mOsdAddr[4];
    uint32_t mUncachedKey;
    uint32_t mCachedKey;
    DCC* mDcc;
    uint32_t mOsdPictureAddr[4];
    char mOsdBitmapName[1024];
    playback_options mPlaybackOptions;
    display_options mDisplayOptions;
    video_options mVideoOptions;
    display_context mDisplayContext;
    display_status mDisplayStatus;
    hdmi_control mHdmiControl;
    /* "/INIT/tsetup.dat" as last read (VIDEO_RESOLUTION after the dual-mode
     * rule), kept for the standard-only step. */
    uint32_t mVideoResolution;
    uint32_t mVideoFrequency;
};

/* The default font and the list of fonts alive. 6 done, 9 failed. */
int QVchangeDefaultFont(const char* name);
int QVgetDefaultFontName(char* out, long length);
/* Fonts named oldName ("default font" for NULL) resolve again by newName. */
int QVchangeFontList(const char* newName, const char* oldName);
int QVaddToFontList(QVFont* font);
int QVremoveFromFontList(QVFont* font);

/* Start-up: empties the table and names slot 0 after the configured default
 * font, which the device object then installs. */
void QVclearFontTable(const char* defaultName);
/* One line per slot on standard error, the default's marked with "*". */
void QVshowFontTable();

#endif /* QVGFXOBJECT_H */
