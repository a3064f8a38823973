// Glyph lookup and the glyph caches.
//
// FreeType's cache manager opens the faces and sizes (at most 4 faces) and
// its charmap cache maps codes to glyph indexes. The small-bitmap and image
// caches are the engine's own, because glyph effects must be applied
// between loading and rendering and the key carries the effect and design
// words: every node is keyed by its family (face, width, height, pixel flag,
// resolutions, load flags, effect key, design key) and its glyph index (a
// run of 16 for small bitmaps), weighed, kept in one least-recently-used
// list and given back when the weight reaches the budget, except nodes
// whose reference count (zt_CacheLiftCycle at creation) is above 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ztInternal.h"

#include FT_BITMAP_H
#include FT_OUTLINE_H

extern "C" {
ztImageType zt_image_type = {nullptr, 0, 0, 0, 0, ZT_DESIGN_KEY};
}

namespace {

constexpr unsigned kSbitRun = 16;
constexpr int kBuckets = 256;
constexpr unsigned long kBudgetStep = 0x10000;
constexpr int kPermanent = 255;
// Lines longer than these are left as rendered.
constexpr int kImageSmoothMax = 3072;
constexpr int kSbitSmoothMax = 768;

struct Family {
  ztFont face;
  unsigned width, height;
  unsigned pixel;       // 1: sizes in pixels, resolutions not compared
  unsigned xres, yres;
  unsigned loadFlags;
  unsigned effectKey;
  unsigned designKey;
};

bool same_family(const Family& a, const Family& b) {
  return a.face == b.face && a.width == b.width && a.height == b.height && a.pixel == b.pixel &&
         a.loadFlags == b.loadFlags && a.effectKey == b.effectKey && a.designKey == b.designKey;
}

enum SbitState : unsigned char { kUnloaded = 0, kNoBitmap, kReady };

struct SBit {
  SbitState state;
  unsigned char pixelMode;
  unsigned short grays;
  int width, rows, pitch;
  int left, top, xadvance, yadvance;
  unsigned char* buffer;
};

enum NodeKind { kSbitNode, kImageNode };

struct Node {
  Node* hnext;
  Node* prev;  // towards the most recently used
  Node* next;  // towards the least recently used
  NodeKind kind;
  Family fam;
  unsigned gindex;  // image: the glyph; small bitmaps: first of the run
  uint32_t hash;
  int ref;
  bool permanent;
  unsigned long weight;
};

struct SbitNode {
  Node n;
  SBit sbits[kSbitRun];
};

struct ImageNode {
  Node n;
  FT_Glyph glyph;
};

struct Manager {
  bool live;
  FTC_Manager ftc;
  FTC_CMapCache cmap;
  Node* buckets[kBuckets];
  Node* head;
  Node* tail;
  unsigned nodes;
  unsigned long weight, permWeight, maxWeight;
};

Manager M;
unsigned long g_budget = 0x70000;
FT_Bitmap g_conv;
bool g_conv_live = false;

Family current_family() {
  const ztImageType& t = zt_image_type;
  return Family{t.face, t.width, t.height, 1, 0, 0, t.loadFlags, t.effectKey, t.designKey};
}

uint32_t family_hash(const Family& f) {
  uint32_t p = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.face));
  return ((p >> 3) ^ (p << 7)) + f.width + 7u * f.height + 31u * f.loadFlags + 63u * f.effectKey +
         127u * f.designKey;
}

void lru_unlink(Node* n) {
  (n->prev ? n->prev->next : M.head) = n->next;
  (n->next ? n->next->prev : M.tail) = n->prev;
  n->prev = n->next = nullptr;
}

void lru_front(Node* n) {
  n->prev = nullptr;
  n->next = M.head;
  (M.head ? M.head->prev : M.tail) = n;
  M.head = n;
}

void touch(Node* n) {
  if (M.head == n) return;
  lru_unlink(n);
  lru_front(n);
}

void add_weight(Node* n, unsigned long w) {
  n->weight += w;
  M.weight += w;
  if (n->permanent) M.permWeight += w;
}

void free_sbit_buffers(SbitNode* s) {
  for (SBit& sb : s->sbits) {
    zt_pool_free(sb.buffer);
    sb.buffer = nullptr;
  }
}

void destroy_node(Node* n) {
  Node** link = &M.buckets[n->hash % kBuckets];
  while (*link != n) link = &(*link)->hnext;
  *link = n->hnext;
  lru_unlink(n);
  M.weight -= n->weight;
  if (n->permanent) M.permWeight -= n->weight;
  M.nodes--;
  if (n->kind == kSbitNode)
    free_sbit_buffers(reinterpret_cast<SbitNode*>(n));
  else
    FT_Done_Glyph(reinterpret_cast<ImageNode*>(n)->glyph);
  zt_pool_free(n);
}

// Once the weight reaches the maximum, destroys least recently used nodes
// whose reference count is 0 or less until the weight is within it.
void compress(Node* protect) {
  if (M.weight < M.maxWeight) return;
  if (protect) protect->ref++;
  for (Node* n = M.tail; n != nullptr && M.weight > M.maxWeight;) {
    Node* newer = n->prev;
    if (n->ref <= 0) destroy_node(n);
    n = newer;
  }
  if (protect) protect->ref--;
}

void insert_node(Node* n, NodeKind kind, const Family& fam, unsigned gindex, uint32_t hash) {
  n->kind = kind;
  n->fam = fam;
  n->gindex = gindex;
  n->hash = hash;
  n->ref = zt_CacheLiftCycle;
  n->permanent = zt_CacheLiftCycle == kPermanent;
  n->hnext = M.buckets[hash % kBuckets];
  M.buckets[hash % kBuckets] = n;
  lru_front(n);
  M.nodes++;
  M.weight += n->weight;
  if (n->permanent) M.permWeight += n->weight;
}

Node* find_node(NodeKind kind, const Family& fam, unsigned gindex, uint32_t hash) {
  for (Node* n = M.buckets[hash % kBuckets]; n != nullptr; n = n->hnext)
    if (n->hash == hash && n->kind == kind && n->gindex == gindex && same_family(n->fam, fam))
      return n;
  return nullptr;
}

// One line of n values `stride` bytes apart, smoothed about [1 4 6 4 1]/16:
// two passes that each spread a value v over three places as v/4, v/2 plus
// the remainder, v/4. Both passes are carried in registers along the line,
// so each value is read and written once.
void smooth_line(unsigned char* line, int n, int stride) {
  // a(i) is the first pass at place i; it needs the values at i - 2 to i.
  unsigned v0 = 0, v1 = 0;           // values at x and x + 1, as read
  unsigned a0 = 0, a1 = 0;           // first pass at x and x + 1
  if (n > 0) v0 = line[0];
  if (n > 1) v1 = line[stride];
  a0 = v0 >> 2;
  a1 = (v1 >> 2) + 2 * (v0 >> 2) + (v0 & 3);
  for (int x = 0; x < n; x++) {
    const unsigned v2 = x + 2 < n ? line[(x + 2) * stride] : 0;
    const unsigned a2 = (v2 >> 2) + 2 * (v1 >> 2) + (v1 & 3) + (v0 >> 2);
    line[x * stride] = static_cast<unsigned char>((a2 >> 2) + 2 * (a1 >> 2) + (a1 & 3) + (a0 >> 2));
    v0 = v1;
    v1 = v2;
    a0 = a1;
    a1 = a2;
  }
}

FT_Error lookup_size(FT_Size* size) {
  if (!M.live || zt_image_type.face == nullptr) return FT_Err_Invalid_Handle;
  FTC_ScalerRec scaler;
  scaler.face_id = zt_image_type.face;
  scaler.width = zt_image_type.width;
  scaler.height = zt_image_type.height;
  scaler.pixel = 1;
  scaler.x_res = 0;
  scaler.y_res = 0;
  return FTC_Manager_LookupSize(M.ftc, &scaler, size);
}

FT_Int32 loading_flags() {
  // Outlines are hinted by the auto-hinter only, never by a font's own code.
  return static_cast<FT_Int32>(zt_image_type.loadFlags) | FT_LOAD_FORCE_AUTOHINT;
}

bool in_char(long v) { return v >= -128 && v <= 127; }

// Loads, applies the effects to and renders one glyph for the small-bitmap cache.
FT_Error load_sbit(SBit* sb, FT_UInt gindex, unsigned long* bytes) {
  *bytes = 0;
  FT_Size size;
  FT_Error err = lookup_size(&size);
  if (err != 0) return err;
  FT_Face face = size->face;
  const FT_Int32 flags = loading_flags();
  err = FT_Load_Glyph(face, gindex, flags);
  if (err != 0) return err;
  FT_GlyphSlot slot = face->glyph;
  FT_Render_Mode mode = static_cast<FT_Render_Mode>(FT_LOAD_TARGET_MODE(flags));
  if (mode == FT_RENDER_MODE_NORMAL && (flags & FT_LOAD_MONOCHROME)) mode = FT_RENDER_MODE_MONO;
  if (!zt_antialiase) mode = FT_RENDER_MODE_MONO;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    err = zt_apply_effects(slot, mode);
    if (err != 0) return err;
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
    err = FT_Render_Glyph(slot, mode);
    if (err != 0) return err;
  }

  const FT_Bitmap& bm = slot->bitmap;
  const long xadv = (slot->advance.x + 32) >> 6;
  const long yadv = (slot->advance.y + 32) >> 6;
  sb->state = kNoBitmap;
  if (bm.rows > 255 || bm.width > 255 || !in_char(bm.pitch) || !in_char(slot->bitmap_left) ||
      !in_char(slot->bitmap_top) || !in_char(xadv) || !in_char(yadv) || bm.buffer == nullptr)
    return 0;

  const int apitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
  const size_t n = static_cast<size_t>(apitch) * bm.rows;
  unsigned char* copy = static_cast<unsigned char*>(zt_pool_alloc(static_cast<long>(n ? n : 1)));
  for (unsigned r = 0; r < bm.rows; r++) {
    const unsigned char* src = bm.pitch < 0 ? bm.buffer + (bm.rows - 1 - r) * apitch
                                            : bm.buffer + r * apitch;
    std::memcpy(copy + r * apitch, src, static_cast<size_t>(apitch));
  }
  // LCD samples are smoothed once, as they enter the cache.
  if (bm.pixel_mode == FT_PIXEL_MODE_LCD && static_cast<int>(bm.width) <= kSbitSmoothMax) {
    for (unsigned r = 0; r < bm.rows; r++)
      smooth_line(copy + r * apitch, static_cast<int>(bm.width), 1);
  } else if (bm.pixel_mode == FT_PIXEL_MODE_LCD_V && static_cast<int>(bm.rows) <= kSbitSmoothMax) {
    for (unsigned c = 0; c < bm.width; c++)
      smooth_line(copy + c, static_cast<int>(bm.rows), apitch);
  }
  sb->state = kReady;
  sb->pixelMode = bm.pixel_mode;
  sb->grays = bm.num_grays;
  sb->width = static_cast<int>(bm.width);
  sb->rows = static_cast<int>(bm.rows);
  sb->pitch = apitch;
  sb->left = slot->bitmap_left;
  sb->top = slot->bitmap_top;
  sb->xadvance = static_cast<int>(xadv);
  sb->yadvance = static_cast<int>(yadv);
  sb->buffer = copy;
  *bytes = n;
  return 0;
}

FT_Error sbit_lookup(FT_UInt gindex, SBit** out, Node** node) {
  const Family fam = current_family();
  const unsigned start = gindex & ~(kSbitRun - 1);
  const uint32_t hash = family_hash(fam) + gindex / kSbitRun;
  unsigned long bytes = 0;

  Node* n = find_node(kSbitNode, fam, start, hash);
  if (n != nullptr) {
    touch(n);
    SBit* sb = &reinterpret_cast<SbitNode*>(n)->sbits[gindex - start];
    if (sb->state == kUnloaded) {
      n->ref++;  // memory pressure while loading must not take this node away
      FT_Error err = load_sbit(sb, gindex, &bytes);
      n->ref--;
      if (err != 0) return err;
      add_weight(n, bytes);
      compress(n);
    }
    *out = sb;
    *node = n;
    return 0;
  }

  SbitNode* s = static_cast<SbitNode*>(zt_pool_alloc(sizeof(SbitNode)));
  SBit* sb = &s->sbits[gindex - start];
  FT_Error err = load_sbit(sb, gindex, &bytes);
  if (err != 0) {
    free_sbit_buffers(s);
    zt_pool_free(s);
    return err;
  }
  s->n.weight = sizeof(SbitNode) + bytes;
  insert_node(&s->n, kSbitNode, fam, start, hash);
  compress(&s->n);
  *out = sb;
  *node = &s->n;
  return 0;
}

unsigned long glyph_weight(FT_Glyph g) {
  unsigned long w = sizeof(ImageNode);
  if (g->format == FT_GLYPH_FORMAT_BITMAP) {
    FT_BitmapGlyph b = reinterpret_cast<FT_BitmapGlyph>(g);
    int pitch = b->bitmap.pitch < 0 ? -b->bitmap.pitch : b->bitmap.pitch;
    w += sizeof(FT_BitmapGlyphRec) + static_cast<unsigned long>(pitch) * b->bitmap.rows;
  } else if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_OutlineGlyph o = reinterpret_cast<FT_OutlineGlyph>(g);
    w += sizeof(FT_OutlineGlyphRec) +
         static_cast<unsigned long>(o->outline.n_points) * (sizeof(FT_Vector) + sizeof(char)) +
         static_cast<unsigned long>(o->outline.n_contours) * sizeof(short);
  }
  return w;
}

FT_Error image_lookup(FT_UInt gindex, FT_Glyph* out, Node** node) {
  const Family fam = current_family();
  const uint32_t hash = family_hash(fam) + gindex;
  Node* n = find_node(kImageNode, fam, gindex, hash);
  if (n != nullptr) {
    touch(n);
    *out = reinterpret_cast<ImageNode*>(n)->glyph;
    *node = n;
    return 0;
  }
  FT_Size size;
  FT_Error err = lookup_size(&size);
  if (err != 0) return err;
  err = FT_Load_Glyph(size->face, gindex, loading_flags());
  if (err != 0) return err;
  FT_Glyph glyph;
  err = FT_Get_Glyph(size->face->glyph, &glyph);
  if (err != 0) return err;
  ImageNode* in = static_cast<ImageNode*>(zt_pool_alloc(sizeof(ImageNode)));
  in->glyph = glyph;
  in->n.weight = glyph_weight(glyph);
  insert_node(&in->n, kImageNode, fam, gindex, hash);
  compress(&in->n);
  *out = glyph;
  *node = &in->n;
  return 0;
}

// Fills the descriptor from a bitmap by its pixel mode.
FT_Error describe(const FT_Bitmap& bm, ztGlyphBitmap* out) {
  out->rows = static_cast<int>(bm.rows);
  out->width = static_cast<int>(bm.width);
  out->pitch = bm.pitch;
  out->buffer = bm.buffer;
  out->grays = bm.num_grays;
  switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      out->kind = ZT_BITMAP_MONO;
      out->grays = 2;
      return 0;
    case FT_PIXEL_MODE_GRAY:
      out->kind = ZT_BITMAP_GRAY;
      return 0;
    case FT_PIXEL_MODE_GRAY2:
    case FT_PIXEL_MODE_GRAY4: {
      // The blitters take 0..255 coverage: widen to a byte and scale up.
      const unsigned top = bm.pixel_mode == FT_PIXEL_MODE_GRAY2 ? 3 : 15;
      FT_Error err = FT_Bitmap_Convert(zt_library, &bm, &g_conv, 1);
      if (err != 0) return err;
      for (unsigned r = 0; r < g_conv.rows; r++) {
        unsigned char* row = g_conv.buffer + r * static_cast<unsigned>(g_conv.pitch);
        for (unsigned c = 0; c < g_conv.width; c++) row[c] = static_cast<unsigned char>(row[c] * 255 / top);
      }
      out->kind = ZT_BITMAP_GRAY;
      out->rows = static_cast<int>(g_conv.rows);
      out->width = static_cast<int>(g_conv.width);
      out->pitch = g_conv.pitch;
      out->buffer = g_conv.buffer;
      out->grays = 256;
      return 0;
    }
    case FT_PIXEL_MODE_LCD:
      out->kind = zt_hint_mode == 2 ? ZT_BITMAP_LCD : ZT_BITMAP_LCD_OTHER;
      return 0;
    case FT_PIXEL_MODE_LCD_V:
      out->kind = zt_hint_mode == 4 ? ZT_BITMAP_LCD_V : ZT_BITMAP_LCD_V_OTHER;
      return 0;
    default:
      return FT_Err_Invalid_Glyph_Format;
  }
}

// Keeps a node from being destroyed while it is read: converting or
// rendering it takes memory, and running out of memory compresses the cache.
struct Hold {
  Node* n;
  explicit Hold(Node* node) : n(node) { n->ref++; }
  ~Hold() { n->ref--; }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

FT_Error lookup(FT_UInt gindex, ztGlyphBitmap* out, int* left, int* top, int* ax, int* ay,
                FT_Glyph* toFree) {
  *toFree = nullptr;
  if (zt_image_type.width < ZT_MAX_PIXEL_SIZE && zt_image_type.height < ZT_MAX_PIXEL_SIZE) {
    SBit* sb;
    Node* node;
    FT_Error err = sbit_lookup(gindex, &sb, &node);
    if (err != 0) return err;
    if (sb->state == kReady) {
      Hold hold(node);
      FT_Bitmap bm;
      FT_Bitmap_Init(&bm);
      bm.rows = static_cast<unsigned>(sb->rows);
      bm.width = static_cast<unsigned>(sb->width);
      bm.pitch = sb->pitch;
      bm.buffer = sb->buffer;
      bm.num_grays = sb->grays;
      bm.pixel_mode = sb->pixelMode;
      *left = sb->left;
      *top = sb->top;
      *ax = sb->xadvance;
      *ay = sb->yadvance;
      return describe(bm, out);
    }
  }

  FT_Glyph glyph;
  Node* node;
  FT_Error err = image_lookup(gindex, &glyph, &node);
  if (err != 0) return err;
  Hold hold(node);
  FT_BitmapGlyph bg;
  if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Glyph copy = glyph;
    err = FT_Glyph_To_Bitmap(&copy, zt_antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO,
                             nullptr, 0);
    if (err != 0) return err;
    *toFree = copy;
    bg = reinterpret_cast<FT_BitmapGlyph>(copy);
    FT_Bitmap& bm = bg->bitmap;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && static_cast<int>(bm.width) <= kImageSmoothMax)
      for (unsigned r = 0; r < bm.rows; r++)
        smooth_line(bm.buffer + r * static_cast<unsigned>(bm.pitch), static_cast<int>(bm.width), 1);
  } else if (glyph->format == FT_GLYPH_FORMAT_BITMAP) {
    bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
  } else {
    return FT_Err_Invalid_Glyph_Format;
  }
  *left = bg->left;
  *top = bg->top;
  *ax = static_cast<int>((glyph->advance.x + 0x8000) >> 16);
  *ay = static_cast<int>((glyph->advance.y + 0x8000) >> 16);
  return describe(bg->bitmap, out);
}

}  // namespace

extern "C" {

void zt_cache_set_budget(unsigned long bytes) {
  g_budget = bytes;
  M.maxWeight = bytes;
}

FT_Error zt_cache_create(void) {
  if (zt_library == nullptr) return FT_Err_Invalid_Library_Handle;
  if (M.live) zt_cache_destroy();
  M.maxWeight = g_budget;
  FT_Error err = FTC_Manager_New(zt_library, 4, 0, g_budget, zt_face_requester, nullptr, &M.ftc);
  if (err != 0) return err;
  err = FTC_CMapCache_New(M.ftc, &M.cmap);
  if (err != 0) {
    FTC_Manager_Done(M.ftc);
    return err;
  }
  M.live = true;
  FT_Bitmap_Init(&g_conv);
  g_conv_live = true;
  return 0;
}

unsigned long zt_cache_max_weight(void) { return M.maxWeight; }

void zt_cache_destroy(void) {
  while (M.head != nullptr) destroy_node(M.head);
  if (g_conv_live && zt_library != nullptr) FT_Bitmap_Done(zt_library, &g_conv);
  g_conv_live = false;
  if (M.live) FTC_Manager_Done(M.ftc);
  const unsigned long maxWeight = M.maxWeight;
  M = Manager{};
  M.maxWeight = maxWeight;
}

void zt_cache_remove_face(ztFont font) {
  for (Node* n = M.head; n != nullptr;) {
    Node* older = n->next;
    if (n->fam.face == font) destroy_node(n);
    n = older;
  }
  if (M.live) FTC_Manager_RemoveFaceID(M.ftc, font);
}

void set_image_face(ztFont font) { zt_image_type.face = font; }

void set_image_size(int height, int width) {
  auto clamp = [](int v) { return static_cast<unsigned short>(v < 0 ? 0 : v > ZT_MAX_PIXEL_SIZE ? ZT_MAX_PIXEL_SIZE : v); };
  zt_image_type.height = clamp(height);
  zt_image_type.width = clamp(width);
}

void set_load_flags(void) {
  unsigned flags = FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
  zt_antialiase = zt_antialias;
  if (!zt_embedded_bitmap) flags |= FT_LOAD_NO_BITMAP;
  if (!zt_antialias) {
    // FreeType's monochrome target on its own (OR-ed with a hint target it
    // would name another target).
    flags |= FT_LOAD_TARGET_MONO;
  } else if (zt_hint_mode == 0) {
    flags |= FT_LOAD_TARGET_LIGHT;
  } else if (zt_hint_mode == 1) {
    flags |= FT_LOAD_TARGET_NORMAL;
  } else if (zt_hint_mode == 2 || zt_hint_mode == 3) {
    flags |= FT_LOAD_TARGET_LCD;
  } else {
    flags |= FT_LOAD_TARGET_LCD_V;
  }
  zt_image_type.loadFlags = flags;
}

unsigned zt_effect_key(int angle, unsigned attribute, unsigned value) {
  // Angles that name the same turn key the same glyphs: -90 is 270. The
  // turn needs nine bits; kept in bits 0 to 8 it never meets the value's
  // byte in bits 16 to 23 (at bits 8 to 16 a turn of 256 would read as an
  // outline value of 1).
  const unsigned turn = static_cast<unsigned>(((angle % 360) + 360) % 360);
  unsigned key = turn;
  if (attribute & ZT_ATTR_BOLD) key |= ZT_KEY_BOLD;
  if (attribute & ZT_ATTR_ITALIC) key |= ZT_KEY_ITALIC;
  if (attribute & ZT_ATTR_OUTLINE) key |= ZT_KEY_OUTLINE | (value & 0xFF) << 16;
  if (attribute & ZT_ATTR_BLUR3) key |= ZT_KEY_BLUR3;
  if (attribute & ZT_ATTR_BLUR5) key |= ZT_KEY_BLUR5;
  if (attribute & ZT_ATTR_SEMIBOLD) key |= ZT_KEY_SEMIBOLD;
  if (attribute & ZT_ATTR_0x100) key |= ZT_KEY_0x100 | (value & 0xFF) << 16;
  if (attribute & ZT_ATTR_BACKSLANT) key |= ZT_KEY_BACKSLANT;
  return key;
}

void set_image_effect(unsigned effectKey, unsigned designKey) {
  zt_image_type.effectKey = effectKey;
  zt_image_type.designKey = designKey;
}

FT_UInt lookup_char_index(FT_UInt32 code) {
  ztFont f = zt_image_type.face;
  if (!M.live || f == nullptr) return 0;
  return FTC_CMapCache_Lookup(M.cmap, f, f->charmapIndex, code);
}

FT_Error load_glyph_bitmap(FT_UInt gindex, ztGlyphBitmap* out, int* left, int* top, int* advanceX,
                           int* advanceY, FT_Glyph* toFree) {
  zt_error = lookup(gindex, out, left, top, advanceX, advanceY, toFree);
  if (zt_error == 0 && gindex == 0 && *advanceX < 1) *advanceX = 1;
  return zt_error;
}

void done_glyph(FT_Glyph glyph) {
  if (glyph != nullptr) FT_Done_Glyph(glyph);
}

int zt_ClearCache(void) {
  if (zt_library == nullptr) return 0;
  zt_cache_destroy();
  zt_error = zt_cache_create();
  return 0;
}

void zt_SaveCache(void) {}

void zt_LoadCache(void) {}

unsigned long zt_GetCacheWeight(void) { return M.live ? M.weight : 0; }

unsigned long zt_GetPermCacheWeight(void) { return M.live ? M.permWeight : 0; }

unsigned zt_GetCacheNodes(void) { return M.live ? M.nodes : 0; }

int zt_ReleaseCache(void) {
  if (!M.live) return 1;
  compress(nullptr);
  if (M.nodes < 10) return 1;
  for (Node* n = M.tail; n != nullptr; n = n->prev) {
    if (n->ref <= 0) {
      destroy_node(n);
      return 0;
    }
  }
  return 1;
}

int zt_CompressCache(void) {
  if (M.maxWeight <= kBudgetStep) {
    // Nothing left to give back: the engine cannot go on.
    std::exit(0x590305);
  }
  M.maxWeight -= kBudgetStep;
  compress(nullptr);
  return 0;
}

}  // extern "C"
