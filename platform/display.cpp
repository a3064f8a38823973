// Display modules (mixer, mixer sources, scalers) and the display chain. The
// settings live in chip memory's header, so every process reads back what any
// process set, as on the chip.
#include <string.h>
#include <unistd.h>

#include "chipemu_internal.h"
#include "display_options.h"

// Handle for one display chain of this process. DCCInitChainEx sets chain_ready, and
// DCCOpenOSDVideoSource refuses to run until it is set. The sources list has the newest source
// first, and DCCClose closes sources from the head until the list is empty.
struct DCC {
    RUA *rua;
    bool chain_ready;
    DCCVideoSource *sources;   // open sources, linked through next
};

// One OSD source. surface_address is a 64-byte descriptor block in chip memory, and
// picture_address is 32 bytes into it, where the RUAPictureInfo record is written. The pixels are
// a separate block of pixel_size bytes, so both blocks must be freed.
struct DCCVideoSource {
    DCC *dcc;
    DCCVideoSource *next;
    osd_profile profile;
    uint32_t surface_address;  // descriptor block; the picture record sits inside it
    uint32_t picture_address;
    uint32_t pixel_address;
    uint32_t pixel_size;
};

namespace chipemu {
namespace {

// An ID from DCCGetScalerModuleID is a low byte plus the picture index shifted left by 8. For
// example, route 1 with index 2 gives 14 + 512 = 526.
constexpr uint32_t kScalerLowBytes[] = {10, 14, 15, 16};  // by route; 17 for routes 4 and more
constexpr uint32_t kDescriptorSize = 64;
constexpr uint32_t kPictureOffset = 32;

// Linear search over the first prop_count entries. display_set rewrites a found entry in place, so
// each module and property pair has at most one entry.
DisplayProp *find_prop(Header *h, uint32_t module, uint32_t property)
{
    for (uint32_t i = 0; i < h->prop_count; i++)
        if (h->props[i].module == module && h->props[i].property == property)
            return &h->props[i];
    return nullptr;
}

// An existing link for the scaler is returned first. With create set, the first slot whose scaler
// is 0 is claimed, because 0 marks a free slot. The result is null when no slot is free.
ScalerLink *find_link(Header *h, uint32_t scaler, bool create)
{
    for (ScalerLink &l : h->links)
        if (l.scaler == scaler)
            return &l;
    if (!create)
        return nullptr;
    for (ScalerLink &l : h->links)
        if (l.scaler == 0) {
            l.scaler = scaler;
            return &l;
        }
    return nullptr;
}

// Display chains this process has open: while one is, the display is this
// process's (see DCCOpen).
pthread_mutex_t g_chains_lock = PTHREAD_MUTEX_INITIALIZER;
int g_chains_open = 0;

// Adds change under the mutex and returns the new count, so DCCClose can tell when this process's
// last chain has closed.
int chains_open(int change)
{
    pthread_mutex_lock(&g_chains_lock);
    int open = g_chains_open += change;
    pthread_mutex_unlock(&g_chains_lock);
    return open;
}

// A chip has one OSD: while a live process has the display chain open (from
// its DCCOpen to its DCCClose, the OSD it shows replaced by another in a
// resolution change included), no other process may open the display chain
// or an OSD source and take the display over. (Header locked by the caller.)
bool osd_taken(Header *h)
{
    // Any nonzero owner refuses the caller. The two logs differ only in whether the owner's end
    // can be checked from this PID namespace.
    int32_t owner = other_osd_owner(h);
    if (owner != 0 && !same_pid_namespace(h->osd.owner_pid_namespace))
        CHIPEMU_LOG("the OSD belongs to display owner %d of another PID namespace%s, whose end cannot be seen from "
                    "here: a second display owner is refused; if that owner has ended, remove %s once no display "
                    "process runs",
                    (int)owner,
                    !namespace_known(h->osd.owner_pid_namespace) || pid_namespace() == 0 ? " (or one that cannot be told without /proc)"
                                                                            : "",
                    object_path().c_str());
    else if (owner != 0)
        CHIPEMU_LOG("the OSD belongs to display owner %d, which is running: a second display owner is refused",
                    (int)owner);
    return owner != 0;
}

// Reads at most the first 4 stored bytes into a zeroed word. An unset property reads as 0, and a
// shorter value fills only its leading bytes.
uint32_t prop_u32(Header *h, uint32_t module, uint32_t property)
{
    DisplayProp *p = find_prop(h, module, property);
    uint32_t v = 0;
    if (p)
        memcpy(&v, p->data, p->size < 4 ? p->size : 4);
    return v;
}

// Makes s the shown OSD and stamps this process as owner. The line length equals Width, so rows
// have no padding.
void show_source(Header *h, const DCCVideoSource *s)
{
    h->osd.pixel_address = s->pixel_address;
    h->osd.width = s->profile.Width;
    h->osd.height = s->profile.Height;
    h->osd.line_length = s->profile.Width;
    h->osd.color_format = s->profile.ColorFormat;
    h->osd.owner_pid = (int32_t)getpid();
    h->osd.owner_pid_namespace = recorded_namespace();
    h->osd_picture_address = s->picture_address;
}

}  // namespace

// Only route 0 IDs (low byte 10) with an index below DISPLAY_OSD_PICTURES map to a 1-based input.
// For example, 10 + (2 << 8) = 522 gives 3. Every other ID gives 0.
uint32_t scaler_input_index(uint32_t scaler_module)
{
    if ((scaler_module & 0xFFu) != kScalerLowBytes[0] || (scaler_module >> 8) >= DISPLAY_OSD_PICTURES)
        return 0;
    return (scaler_module >> 8) + 1;
}

RMstatus display_set(uint32_t module, uint32_t property, const void *record, uint32_t size)
{
    // The length is checked before the lock is taken, so an oversized record never touches the
    // header.
    if (size > kDisplayPropBytes) {
        CHIPEMU_LOG("display property %u of module %u: %u bytes is too long", property, module, size);
        return RM_FAILED;
    }
    // A validate request is accepted without storing anything.
    if (property == RUA_PROP_VALIDATE)
        return RM_DONE;
    HeaderLock lock;
    Header *h = trusted_header();
    if (!h)
        return RM_FAILED;
    DisplayProp *p = find_prop(h, module, property);
    bool added = !p;
    if (added) {
        if (h->prop_count >= kMaxDisplayProps) {
            CHIPEMU_LOG("no room for display property %u of module %u", property, module);
            return RM_FAILED;
        }
        p = &h->props[h->prop_count];
        p->module = module;
        p->property = property;
    }
    // A value is shortened only after its new bytes are in, and a new entry
    // is counted only once it is whole.
    memset(p->data + size, 0, sizeof p->data - size);
    if (size)
        memcpy(p->data, record, size);
    p->size = size;
    if (added)
        __atomic_store_n(&h->prop_count, h->prop_count + 1, __ATOMIC_RELEASE);
    return RM_DONE;
}

RMstatus display_get(uint32_t module, uint32_t property, void *out, uint32_t size)
{
    HeaderLock lock;
    Header *h = trusted_header();
    if (!h)
        return RM_FAILED;
    // Scaler info is not stored as a record. It is assembled from the link table and three
    // separate properties, and only the low byte of the enable value is kept.
    if (property == RUA_PROP_SCALER_INFO) {
        RUAScalerInfo info = {};
        ScalerLink *l = find_link(h, module, false);
        info.source_address = l ? l->picture_address : 0;
        info.enabled = prop_u32(h, module, RUA_PROP_SCALER_ENABLE) & 0xFF;
        info.format = prop_u32(h, module, RUA_PROP_SCALER_FORMAT);
        info.mode = prop_u32(h, module, RUA_PROP_SCALER_MODE);
        memset(out, 0, size);
        // The record is cut to the caller's size, and any extra room stays zero.
        memcpy(out, &info, size < sizeof info ? size : sizeof info);
        return RM_DONE;
    }
    // What was never set reads as zeros, like a register after reset.
    memset(out, 0, size);
    if (DisplayProp *p = find_prop(h, module, property))
        memcpy(out, p->data, size < p->size ? size : p->size);
    return RM_DONE;
}

}  // namespace chipemu

using namespace chipemu;

extern "C" {

RMstatus DCCOpen(RUA *rua, DCC **dcc)
{
    RMstatus status;
    // fault_check can fail the call on purpose. The out pointer is cleared first so a caller never
    // keeps a stale handle.
    if (fault_check("DCCOpen", 0, &status)) {
        if (dcc)
            *dcc = nullptr;
        return status;
    }
    if (!rua || !dcc)
        return RM_FAILED;
    *dcc = nullptr;
    {
        // The display is claimed here, not at the OSD source: a process that
        // lost it may set nothing of the chain (its scalers, mixer and
        // standard) under the running owner.
        HeaderLock lock;
        Header *h = header();
        if (osd_taken(h))
            return RM_FAILED;
        // If this process is not already the owner, what the previous owner left is cleared and
        // this process is recorded as owner. A second chain in the same process keeps the OSD that
        // is already shown.
        if (!held_here(h->osd.owner_pid, h->osd.owner_pid_namespace)) {
            // What an owner that has ended left shown goes with it.
            for (ScalerLink &l : h->links)
                if (h->osd_picture_address && l.picture_address == h->osd_picture_address)
                    l.picture_address = 0;
            memset(&h->osd, 0, sizeof h->osd);
            h->osd_picture_address = 0;
            h->osd.owner_pid_namespace = recorded_namespace();
            // The PID is written last with release ordering, after the rest of the record has been
            // reset and the namespace set.
            __atomic_store_n(&h->osd.owner_pid, (int32_t)getpid(), __ATOMIC_RELEASE);
        }
        // The count rises only once the claim has succeeded, so a refused open leaves nothing for
        // DCCClose to undo.
        chains_open(1);
    }
    *dcc = new DCC{rua, false, nullptr};
    return RM_DONE;
}

RMstatus DCCInitChainEx(DCC *dcc, uint32_t microcode)
{
    RMstatus status;
    if (fault_check("DCCInitChainEx", 0, &status))
        return status;
    // Only microcode 0 or 1 is accepted, and the value is not kept.
    if (!dcc || microcode > 1)
        return RM_FAILED;
    dcc->chain_ready = true;
    return RM_DONE;
}

RMstatus DCCClose(DCC *dcc)
{
    RMstatus status;
    if (fault_check("DCCClose", 0, &status))
        return status;
    if (!dcc)
        return RM_FAILED;
    // Each call unlinks the head, so the loop advances until the list is empty.
    while (dcc->sources)
        DCCCloseVideoSource(dcc->sources);
    delete dcc;
    HeaderLock lock;
    Header *h = header();
    // The OSD record, owner included, is cleared only when the last chain of this process closes
    // while this process still holds the display. This gives the display up for other processes.
    if (chains_open(-1) == 0 && held_here(h->osd.owner_pid, h->osd.owner_pid_namespace))
        memset(&h->osd, 0, sizeof h->osd);
    return RM_DONE;
}

RMstatus DCCOpenOSDVideoSource(DCC *dcc, const osd_profile *profile, DCCVideoSource **source)
{
    RMstatus status;
    if (fault_check("DCCOpenOSDVideoSource", 0, &status)) {
        if (source)
            *source = nullptr;
        return status;
    }
    if (!dcc || !profile || !source)
        return RM_FAILED;
    *source = nullptr;
    if (!dcc->chain_ready) {
        CHIPEMU_LOG("display chain not initialised");
        return RM_FAILED;
    }
    uint32_t bpp = profile->ColorFormat == GFX_COLOR_FORMAT_ARGB8888 ? 4
                   : profile->ColorFormat == GFX_COLOR_FORMAT_RGB565 ? 2 : 0;
    // The 4096 limits keep pixel_size at most 4096 * 4096 * 4 = 67,108,864, so the product cannot
    // overflow 32 bits.
    if (bpp == 0 || profile->Width == 0 || profile->Height == 0 || profile->Width > 4096 ||
        profile->Height > 4096) {
        CHIPEMU_LOG("OSD profile refused: format %u, %ux%u", profile->ColorFormat, profile->Width,
                    profile->Height);
        return RM_FAILED;
    }
    uint32_t pixel_size = profile->Width * profile->Height * bpp;
    HeaderLock lock;
    // Checked again under the lock, so no source is opened while another live process holds the
    // display.
    if (osd_taken(header()))
        return RM_FAILED;
    // The descriptor is allocated before the pixels. If the pixel block fails, the descriptor is
    // freed again, so a failed open holds no chip memory.
    uint32_t descriptor = alloc_block(kDescriptorSize);
    uint32_t pixels = descriptor ? alloc_block(pixel_size) : 0;
    if (!pixels) {
        if (descriptor)
            free_block(descriptor);
        char held[640] = "";
        if (Header *h = trusted_header())
            describe_held(h, held, sizeof held);
        CHIPEMU_LOG("no chip memory for an OSD of %u bytes%s", pixel_size, held);
        return RM_FAILED;
    }
    // The source is pushed onto the front of the chain's list.
    DCCVideoSource *s = new DCCVideoSource{dcc, dcc->sources, *profile, descriptor,
                                           descriptor + kPictureOffset, pixels, pixel_size};
    dcc->sources = s;
    RUAPictureInfo info = {pixels, pixel_size, profile->Width, profile->Height};
    // The descriptor is zeroed before the picture record is written at its offset, so the bytes
    // around the record read as zero.
    memset(pointer(descriptor), 0, kDescriptorSize);
    memcpy(pointer(s->picture_address), &info, sizeof info);
    // Opening a source shows it at once, replacing the OSD shown before, as in a resolution
    // change.
    show_source(header(), s);
    *source = s;
    return RM_DONE;
}

RMstatus DCCCloseVideoSource(DCCVideoSource *source)
{
    RMstatus status;
    if (fault_check("DCCCloseVideoSource", 0, &status))
        return status;
    if (!source)
        return RM_FAILED;
    DCC *dcc = source->dcc;
    // The source is unlinked if found. Its links, OSD record and memory are released even when it
    // is not in the list.
    for (DCCVideoSource **p = &dcc->sources; *p; p = &(*p)->next)
        if (*p == source) {
            *p = source->next;
            break;
        }
    {
        HeaderLock lock;
        Header *h = header();
        // Every scaler link naming this picture is cleared, so no link keeps the address of freed
        // memory.
        for (ScalerLink &l : h->links)
            if (l.scaler && l.picture_address == source->picture_address)
                l.picture_address = 0;
        if (h->osd_picture_address == source->picture_address) {
            // The display stays this process's while its chain is open.
            const chipemu_osd_info none = {0, 0, 0, 0, 0, h->osd.owner_pid, 0, h->osd.owner_pid_namespace};
            h->osd = none;
            h->osd_picture_address = 0;
        }
        // Both blocks are freed while the header is still locked.
        free_block(source->pixel_address);
        free_block(source->surface_address);
    }
    delete source;
    return RM_DONE;
}

RMstatus DCCGetOSDSurfaceInfo(DCC *dcc, DCCVideoSource *source, osd_profile *profile,
                              uint32_t *surface_address, uint32_t *surface_size)
{
    RMstatus status;
    if (fault_check("DCCGetOSDSurfaceInfo", 0, &status))
        return status;
    // A source is accepted only with the chain that opened it.
    if (!dcc || !source || source->dcc != dcc)
        return RM_FAILED;
    if (profile)
        *profile = source->profile;
    if (surface_address)
        *surface_address = source->surface_address;
    // The size reported is the descriptor's 64 bytes, not the pixel size.
    if (surface_size)
        *surface_size = kDescriptorSize;
    return RM_DONE;
}

RMstatus DCCGetOSDPictureInfo(DCCVideoSource *source, uint32_t index, uint32_t *picture_address,
                              uint32_t *pixel_address, uint32_t *pixel_size)
{
    RMstatus status;
    if (fault_check("DCCGetOSDPictureInfo", 0, &status))
        return status;
    if (!source || index != 0)
        return RM_FAILED;
    if (picture_address)
        *picture_address = source->picture_address;
    if (pixel_address)
        *pixel_address = source->pixel_address;
    if (pixel_size)
        *pixel_size = source->pixel_size;
    return RM_DONE;
}

RMstatus DCCGetScalerModuleID(DCC *dcc, uint32_t route, uint32_t surface_kind, uint32_t index,
                              uint32_t *scaler_module_id)
{
    RMstatus status;
    if (fault_check("DCCGetScalerModuleID", 0, &status))
        return status;
    if (!dcc || !scaler_module_id || surface_kind != DCC_SURFACE_OSD || index >= DISPLAY_OSD_PICTURES)
        return RM_FAILED;
    // Routes 4 and above all share low byte 17.
    uint32_t low = route < 4 ? kScalerLowBytes[route] : 17;
    *scaler_module_id = low + (index << 8);
    return RM_DONE;
}

RMstatus DCCSetSurfaceSource(DCC *dcc, uint32_t scaler_module_id, DCCVideoSource *source)
{
    RMstatus status;
    if (fault_check("DCCSetSurfaceSource", 0, &status))
        return status;
    // Scaler 0 is refused because 0 marks a free link slot.
    if (!dcc || scaler_module_id == 0 || (source && source->dcc != dcc))
        return RM_FAILED;
    HeaderLock lock;
    Header *h = header();
    ScalerLink *l = find_link(h, scaler_module_id, true);
    if (!l)
        return RM_FAILED;
    // Passing NULL clears only the link, and the shown OSD stays as it is.
    l->picture_address = source ? source->picture_address : 0;
    // Connecting a source also makes it the shown OSD.
    if (source)
        show_source(h, source);
    return RM_DONE;
}

RMstatus DCCSetStandard(DCC *dcc, uint32_t route, uint32_t standard)
{
    RMstatus status;
    if (fault_check("DCCSetStandard", 0, &status))
        return status;
    // The route must index the header's standards table, and TV_STANDARD_NONE cannot be set.
    if (!dcc || route >= kMaxRoutes || standard == TV_STANDARD_NONE)
        return RM_FAILED;
    HeaderLock lock;
    header()->standards[route] = standard;
    return RM_DONE;
}

// Copies the OSD record under the lock. The result is a failure when no pixels are shown, although
// info has still been filled in.
RMstatus chipemu_get_osd_info(RUA *rua, chipemu_osd_info *info)
{
    if (!rua || !info)
        return RM_FAILED;
    HeaderLock lock;
    *info = header()->osd;
    // A process's own mark names no namespace to compare with.
    if (!namespace_known(info->owner_pid_namespace))
        info->owner_pid_namespace = 0;
    return info->pixel_address ? RM_DONE : RM_FAILED;
}

}  // extern "C"
