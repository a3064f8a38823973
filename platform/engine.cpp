// The 2-D engine: records are checked against chip memory and run at once in
// the calling process, on the reference or the fast pixel operations.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "chipemu_internal.h"
#include "engine_ops.h"

namespace chipemu {
namespace {

// Starts at -1 and becomes 0 (fast paths) or 1 (reference) on the first query; once set, by that
// query or by chipemu_use_reference, the environment is not read again.
int g_reference = -1;  // -1: not yet read from the environment
const char *g_last_path = "";

bool reference_selected()
{
    int ref = __atomic_load_n(&g_reference, __ATOMIC_RELAXED);
    // Only a value starting with '1' selects the reference: "1" or "10" does, "yes" or no variable
    // does not. Threads racing here read the same variable and store the same result.
    if (ref < 0) {
        const char *env = getenv(CHIPEMU_REFERENCE_ENV);
        ref = (env && env[0] == '1') ? 1 : 0;
        __atomic_store_n(&g_reference, ref, __ATOMIC_RELAXED);
    }
    return ref != 0;
}

// Chooses the record's path once and runs it.
void run_path(Operation op, Job &j, bool with_source, bool with_background)
{
    // The faded flag is set for any global alpha below 255, and the mixed flag when the
    // background's format differs from the destination's. A source format of 0 is passed for
    // operations without a source. The reference path looks at neither.
    uint32_t flags = 0;
    if (j.ga != 255)
        flags |= kPathFaded;
    if (with_background && j.bg.format != j.d.format)
        flags |= kPathMixedBackground;
    const Path &path = reference_selected()
                           ? reference_path(op)
                           : fast_path(op, with_source ? j.s.format : 0, j.d.format, flags);
    // Stored before running, so chipemu_last_path reports the path of the most recent record.
    __atomic_store_n(&g_last_path, path.name, __ATOMIC_RELAXED);
    path.run(j);
}

uint32_t bytes_per_pixel(uint32_t format) { return format == GFX_COLOR_FORMAT_RGB565 ? 2 : 4; }

template <typename T>
bool read_record(const void *record, uint32_t size, T *out)
{
    // Only the first sizeof(T) bytes are copied, so a longer record's tail is ignored, and the
    // copy places no alignment demand on the caller's buffer.
    if (size < sizeof(T))
        return false;
    memcpy(out, record, sizeof(T));
    return true;
}

// Resolves a rectangle of a surface to a CPU view; false (with a log line)
// when any byte of it would lie outside chip memory.
bool resolve(const Engine &e, uint32_t surface, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
             View *v, const char *what)
{
    const Surface &s = e.surfaces[surface];
    if (s.format == 0) {
        CHIPEMU_LOG("%s: surface %u has no pixel format", what, surface);
        return false;
    }
    uint32_t bpp = bytes_per_pixel(s.format);
    if (s.address % bpp != 0) {
        CHIPEMU_LOG("%s: surface %u at 0x%08X is not aligned to its %u-byte pixels", what, surface, s.address, bpp);
        return false;
    }
    // Summed in 64 bits so a huge x cannot wrap: x 0xFFFFFFF0 with w 0x20 would give 0x10 in 32
    // bits and pass.
    if ((uint64_t)x + w > s.line_length) {
        CHIPEMU_LOG("%s: surface %u: x %u + w %u beyond its line of %u pixels", what, surface, x, w,
                    s.line_length);
        return false;
    }
    // first is the address of the rectangle's first pixel, and end is one past the last pixel of
    // its last row, both in 128 bits so no product wraps. For an ARGB surface at 0x1000 with lines
    // of 640 pixels and a 100x3 rectangle at 10,2: first = 0x1000 + (2 * 640 + 10) * 4 = 9256 and
    // end = 0x1000 + (4 * 640 + 110) * 4 = 14776, a span of 5520 bytes.
    unsigned __int128 first = (unsigned __int128)s.address +
                              ((unsigned __int128)y * s.line_length + x) * bpp;
    unsigned __int128 end = (unsigned __int128)s.address +
                            ((unsigned __int128)(y + (uint64_t)h - 1) * s.line_length + x + w) * bpp;
    // The 2^40 ceiling keeps both values within 64 bits before range_ok judges the span. An h of 0
    // never reaches here, because every caller returns early on an empty rectangle.
    if (end > ((unsigned __int128)1 << 40) || !range_ok((uint64_t)first, (uint64_t)(end - first))) {
        CHIPEMU_LOG("%s: surface %u at 0x%08X, %ux%u at %u,%u (line %u) outside chip memory", what,
                    surface, s.address, w, h, x, y, s.line_length);
        return false;
    }
    v->p = pointer((uint32_t)first);
    v->stride = (size_t)s.line_length * bpp;
    v->format = s.format;
    return true;
}

struct Span {
    const uint8_t *begin, *end;
};

Span span_of(const View &v, uint32_t w, uint32_t h)
{
    size_t bpp = bytes_per_pixel(v.format);
    // The span runs from the first byte to one past the last pixel, gaps between rows included, so
    // two rectangles interleaved in one surface count as overlapping even when they share no
    // pixel.
    return Span{v.p, v.p + (h - 1) * v.stride + w * bpp};
}

// Half-open ranges: spans that only touch do not overlap.
bool overlaps(Span a, Span b) { return a.begin < b.end && b.begin < a.end; }

// A source that shares bytes with the destination is read from a copy, so
// every operation behaves as if it read all of its input first.
View detach_if_overlapping(View s, uint32_t w, uint32_t h, Span dst, std::vector<uint8_t> *keep)
{
    if (!overlaps(span_of(s, w, h), dst))
        return s;
    // The copy is packed, its stride one row of w pixels, and lives in *keep, which must outlive
    // the job that reads it.
    size_t row = (size_t)w * bytes_per_pixel(s.format);
    keep->resize(row * h);
    for (uint32_t y = 0; y < h; y++)
        memcpy(keep->data() + y * row, s.p + y * s.stride, row);
    return View{keep->data(), row, s.format};
}

// The background is usually the destination itself; any other overlap is
// taken apart the same way.
View detach_background(View bg, View d, uint32_t w, uint32_t h, std::vector<uint8_t> *keep)
{
    // A background that is exactly the destination view is used as it is, without a copy; any
    // other background is copied when it overlaps the destination.
    if (bg.p == d.p && bg.stride == d.stride && bg.format == d.format)
        return bg;
    return detach_if_overlapping(bg, w, h, span_of(d, w, h), keep);
}

RMstatus run_record(Engine &e, uint32_t property, const void *record, uint32_t size)
{
    // The global alpha belongs to stretches: every caller sets the switch
    // before its stretch and may leave it on afterwards, and the copies of
    // composition and flips that follow must not be faded by it.
    uint32_t ga = e.global_alpha_on ? e.global_alpha : 255;
    // Detached copies live in these vectors, which stay alive until run_path has returned.
    std::vector<uint8_t> keep_src, keep_bg;
    Job j = {};
    j.ga = 255;
    switch (property) {
    case GFX_PROP_FILL: {
        GfxFillRecord r;
        if (!read_record(record, size, &r))
            break;
        // An empty rectangle succeeds before any surface is checked, so unbound surfaces pass.
        if (r.w == 0 || r.h == 0)
            return RM_DONE;
        if (!resolve(e, GFX_SURFACE_DESTINATION, r.x, r.y, r.w, r.h, &j.d, "fill"))
            return RM_FAILED;
        j.w = r.w;
        j.h = r.h;
        j.color = r.color;
        run_path(kOpFill, j, false, false);
        return RM_DONE;
    }
    case GFX_PROP_BLEND_FILL: {
        GfxBlendFillRecord r;
        if (!read_record(record, size, &r))
            break;
        if (r.w == 0 || r.h == 0)
            return RM_DONE;
        if (!resolve(e, GFX_SURFACE_BACKGROUND, r.bg_x, r.bg_y, r.w, r.h, &j.bg, "blended fill") ||
            !resolve(e, GFX_SURFACE_DESTINATION, r.x, r.y, r.w, r.h, &j.d, "blended fill"))
            return RM_FAILED;
        j.bg = detach_background(j.bg, j.d, r.w, r.h, &keep_bg);
        j.w = r.w;
        j.h = r.h;
        j.color = r.color;
        run_path(kOpBlendFill, j, false, true);
        return RM_DONE;
    }
    case GFX_PROP_COPY:
    case GFX_PROP_BLEND_COPY: {
        GfxCopyRecord r;
        if (!read_record(record, size, &r))
            break;
        bool blend = property == GFX_PROP_BLEND_COPY;
        const char *what = blend ? "blended copy" : "copy";
        if (r.w == 0 || r.h == 0)
            return RM_DONE;
        if (!resolve(e, GFX_SURFACE_SOURCE, r.src_x, r.src_y, r.w, r.h, &j.s, what) ||
            (blend && !resolve(e, GFX_SURFACE_BACKGROUND, r.bg_x, r.bg_y, r.w, r.h, &j.bg, what)) ||
            !resolve(e, GFX_SURFACE_DESTINATION, r.x, r.y, r.w, r.h, &j.d, what))
            return RM_FAILED;
        // Overlap is measured against the destination rectangle, since only the destination is
        // written.
        j.s = detach_if_overlapping(j.s, r.w, r.h, span_of(j.d, r.w, r.h), &keep_src);
        if (blend)
            j.bg = detach_background(j.bg, j.d, r.w, r.h, &keep_bg);
        j.w = r.w;
        j.h = r.h;
        run_path(blend ? kOpBlendCopy : kOpCopy, j, true, blend);
        return RM_DONE;
    }
    case GFX_PROP_STRETCH:
    case GFX_PROP_STRETCH_KEYED:
    case GFX_PROP_BLEND_STRETCH: {
        GfxStretchRecord r;
        if (!read_record(record, size, &r))
            break;
        bool blend = property == GFX_PROP_BLEND_STRETCH;
        const char *what = blend ? "blended stretch" : "stretch";
        if (r.w == 0 || r.h == 0)
            return RM_DONE;
        // A stretch needs at least one source pixel to sample, so an empty source with a non-empty
        // destination fails.
        if (r.src_w == 0 || r.src_h == 0) {
            CHIPEMU_LOG("%s: empty source %ux%u", what, r.src_w, r.src_h);
            return RM_FAILED;
        }
        if (!resolve(e, GFX_SURFACE_STRETCH_SOURCE, r.src_x, r.src_y, r.src_w, r.src_h, &j.s, what) ||
            (blend && !resolve(e, GFX_SURFACE_BACKGROUND, r.bg_x, r.bg_y, r.w, r.h, &j.bg, what)) ||
            !resolve(e, GFX_SURFACE_DESTINATION, r.x, r.y, r.w, r.h, &j.d, what))
            return RM_FAILED;
        // The source span uses the source's own size, and the destination span uses the output
        // size.
        j.s = detach_if_overlapping(j.s, r.src_w, r.src_h, span_of(j.d, r.w, r.h), &keep_src);
        if (blend)
            j.bg = detach_background(j.bg, j.d, r.w, r.h, &keep_bg);
        else
            j.bg = j.d;
        j.sw = r.src_w;
        j.sh = r.src_h;
        j.w = r.w;
        j.h = r.h;
        j.ga = ga;
        Operation op = blend ? kOpBlendStretch : property == GFX_PROP_STRETCH_KEYED ? kOpStretchKeyed : kOpStretch;
        run_path(op, j, true, blend);
        return RM_DONE;
    }
    default:
        CHIPEMU_LOG("engine has no property %u", property);
        return RM_FAILED;
    }
    // Reached only by a break above, when a record is shorter than its structure.
    CHIPEMU_LOG("engine property %u: record of %u bytes is too short", property, size);
    return RM_FAILED;
}

// A process that finds no engine free is told what ran out, once for the
// scan of all engines that a start makes (header locked by the caller).
void say_if_all_taken(RUA *rua)
{
    // Stays silent when this instance has already said it, or when any slot is free or held by a
    // process that has ended; the flag is cleared again by the next successful open.
    if (rua->all_engines_taken_said)
        return;
    for (const EngineHolder &holder : header()->engine_holders)
        if (holder.pid == 0 || !process_alive(holder.pid, holder.pid_ns))
            return;
    rua->all_engines_taken_said = true;
    CHIPEMU_LOG("all %u 2-D engines of the chip are open: at most %u clients beside the display owner; "
                "a further one starts once one of them has ended",
                kEngineCount, kEngineCount - 1);
}

// Engines are shared by every process: the header records who opened each.
RMstatus open_engine(RUA *rua, uint32_t index, const void *record, uint32_t size)
{
    GfxOpenRecord r;
    if (!read_record(record, size, &r)) {
        CHIPEMU_LOG("engine open record of %u bytes is too short", size);
        return RM_FAILED;
    }
    // A work area is checked only when its size is nonzero.
    if ((r.cached_size && !range_ok(r.cached_address, r.cached_size)) ||
        (r.uncached_size && !range_ok(r.uncached_address, r.uncached_size))) {
        CHIPEMU_LOG("engine work areas outside chip memory");
        return RM_FAILED;
    }
    Engine &e = rua->engines[index];
    // Opening the same engine twice in one instance fails before the header is locked.
    if (e.open)
        return RM_FAILED;
    HeaderLock lock;
    EngineHolder &holder = header()->engine_holders[index];
    // A slot whose recorded process has ended without closing is taken over, so that engine
    // becomes free again.
    if (holder.pid != 0 && process_alive(holder.pid, holder.pid_ns)) {
        say_if_all_taken(rua);
        return RM_FAILED;
    }
    holder = EngineHolder{(int32_t)getpid(), 0, recorded_namespace()};
    rua->all_engines_taken_said = false;
    // Opening resets this instance's surfaces, keys and alpha switch, and puts the global alpha
    // back at 255.
    memset(&e, 0, sizeof e);
    e.open = true;
    e.global_alpha = 255;
    return RM_DONE;
}

void close_engine(RUA *rua, uint32_t index)
{
    // The local flag is cleared first, then the header slot under the lock, so another process can
    // open the engine.
    rua->engines[index].open = false;
    HeaderLock lock;
    header()->engine_holders[index] = EngineHolder{};
}

}  // namespace

RMstatus engine_set(RUA *rua, uint32_t index, uint32_t property, const void *record, uint32_t size)
{
    // Open is the only property accepted on an engine this instance has not opened.
    if (property == GFX_PROP_OPEN)
        return open_engine(rua, index, record, size);
    Engine &e = rua->engines[index];
    if (!e.open) {
        CHIPEMU_LOG("engine %u is not open in this instance (property %u)", index, property);
        return RM_FAILED;
    }
    switch (property) {
    case GFX_PROP_CLOSE:
        close_engine(rua, index);
        return RM_DONE;
    case GFX_PROP_SURFACE_FORMAT: {
        GfxSurfaceFormatRecord r;
        // Surfaces are numbered 0 to 3, and only ARGB8888 and RGB565 are accepted.
        if (!read_record(record, size, &r) || r.surface > 3 ||
            (r.color_format != GFX_COLOR_FORMAT_ARGB8888 && r.color_format != GFX_COLOR_FORMAT_RGB565)) {
            CHIPEMU_LOG("surface format record refused");
            return RM_FAILED;
        }
        e.surfaces[r.surface].format = r.color_format;
        return RM_DONE;
    }
    case GFX_PROP_SURFACE_KEY: {
        GfxSurfaceKeyRecord r;
        // A key record needs at least 9 bytes. One shorter than the structure is zero-filled past
        // its end, and a longer one is truncated.
        if (size < 9 || (memset(&r, 0, sizeof r), memcpy(&r, record, size < sizeof r ? size : sizeof r),
                         r.surface > 3)) {
            CHIPEMU_LOG("surface key record refused");
            return RM_FAILED;
        }
        e.surfaces[r.surface].key = r.key;
        return RM_DONE;
    }
    case GFX_PROP_BIND_SURFACE: {
        GfxSurfaceRecord r;
        if (!read_record(record, size, &r) || r.surface > 3) {
            CHIPEMU_LOG("surface record refused");
            return RM_FAILED;
        }
        // Nothing is checked here: the address and line length are measured against chip memory
        // only when a record resolves them.
        e.surfaces[r.surface].line_length = r.line_length;
        e.surfaces[r.surface].address = r.address;
        return RM_DONE;
    }
    case GFX_PROP_GLOBAL_ALPHA: {
        GfxGlobalAlphaRecord r;
        if (!read_record(record, size, &r))
            return RM_FAILED;
        e.global_alpha = r.alpha;
        return RM_DONE;
    }
    case GFX_PROP_GLOBAL_ALPHA_SWITCH:
        if (size < 1)
            return RM_FAILED;
        // Any nonzero first byte turns the switch on.
        e.global_alpha_on = *(const uint8_t *)record != 0;
        return RM_DONE;
    default:
        // Drawing records and unknown properties go to run_record, which logs and fails on unknown
        // properties.
        return run_record(e, property, record, size);
    }
}

void engine_release(RUA *rua)
{
    // Only engines this instance has open are closed, which frees their header slots for other
    // processes.
    for (uint32_t i = 0; i < kEngineCount; i++)
        if (rua->engines[i].open)
            close_engine(rua, i);
}

}  // namespace chipemu

extern "C" {

// Overrides the environment for the rest of the process, since g_reference is no longer negative
// after this.
void chipemu_use_reference(int on) { __atomic_store_n(&chipemu::g_reference, on ? 1 : 0, __ATOMIC_RELAXED); }

int chipemu_reference_in_use(void) { return chipemu::reference_selected() ? 1 : 0; }

const char *chipemu_last_path(void) { return __atomic_load_n(&chipemu::g_last_path, __ATOMIC_RELAXED); }

}  // extern "C"
