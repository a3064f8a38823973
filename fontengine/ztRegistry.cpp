// The registry of installed faces: one record per usable face of a font
// file or image; the record is also the glyph caches' face identifier.
#include <cstdlib>
#include <cstring>

#include "ztInternal.h"

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

extern "C" {
// Registered records in registration order; slots from zt_font_count on are unused, and
// zt_DeleteFont and zt_release_fonts set freed slots to null.
ztFont zt_fonts[ZT_MAX_FONTS];
int zt_font_count = 0;
}

namespace {

// Stored as each record's codeLimit: one past the highest Unicode code point.
constexpr unsigned kCodeLimit = 0x110000;
constexpr size_t kMaxPath = 1024;
// Holds the path for mode 1 of zt_InstallFont, cut at kMaxPath bytes, with the extra byte keeping
// it terminated; install copies it again into the pool, so the next call may overwrite it.
char g_path[kMaxPath + 1];
// The axis setters and getters work on g_mm_info; zt_MMF_GetInfo hands out g_mm_copy, a snapshot,
// so writing through that pointer leaves g_mm_info unchanged.
ztMMInfo g_mm_info;
ztMMInfo g_mm_copy;

// Copies s with its terminator into pool memory, released with zt_pool_free as free_record does.
char* pool_strdup(const char* s) {
  size_t n = std::strlen(s);
  char* d = static_cast<char*>(zt_pool_alloc(static_cast<long>(n + 1)));
  std::memcpy(d, s, n + 1);
  return d;
}

// The low 10 bits of a Windows language ID are its primary language, and 9 is English, so 0x0409
// and 0x0809 both pass.
bool is_english(const FT_SfntName& e) { return (e.language_id & 0x3FF) == 9; }

bool is_ms_unicode(const FT_SfntName& e) {
  return e.platform_id == TT_PLATFORM_MICROSOFT &&
         (e.encoding_id == TT_MS_ID_SYMBOL_CS || e.encoding_id == TT_MS_ID_UNICODE_CS ||
          e.encoding_id == TT_MS_ID_UCS_4);
}

// Picks the naming-table entry of one name ID; false when there is none.
bool pick_name(FT_Face face, FT_UShort nameId, FT_SfntName* out) {
  // Keeps one candidate per platform group: the first Microsoft entry, replaced by each later
  // English one, and the last Macintosh (language 0) and last Apple Unicode/ISO entries;
  // unreadable entries and empty strings are skipped.
  bool haveMs = false, haveMac = false, haveUni = false;
  FT_SfntName ms{}, mac{}, uni{};
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; i++) {
    FT_SfntName e;
    if (FT_Get_Sfnt_Name(face, i, &e) != 0 || e.name_id != nameId || e.string_len == 0) continue;
    if (is_ms_unicode(e)) {
      if (!haveMs || is_english(e)) ms = e;
      haveMs = true;
    } else if (e.platform_id == TT_PLATFORM_MACINTOSH && e.language_id == 0) {
      mac = e;
      haveMac = true;
    } else if (e.platform_id == TT_PLATFORM_APPLE_UNICODE || e.platform_id == TT_PLATFORM_ISO) {
      uni = e;
      haveUni = true;
    }
  }
  // Priority: an English Microsoft entry, then Macintosh, then a non-English Microsoft entry when
  // no Macintosh one exists, then Apple Unicode/ISO; a German-only Microsoft name beside a
  // Macintosh name yields the Macintosh one.
  if (haveMs && (is_english(ms) || !haveMac)) {
    *out = ms;
  } else if (haveMac) {
    *out = mac;
  } else if (haveUni) {
    *out = uni;
  } else {
    return false;
  }
  return true;
}

// The family name in the engine's byte encoding (ASCII, KS C 5601 pairs).
char* family_name(FT_Face face) {
  FT_SfntName e;
  // The typographic family wins over the plain family; with neither, the name is an empty pool
  // string, which zt_SelectFont can still compare.
  if (!pick_name(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY, &e) &&
      !pick_name(face, TT_NAME_ID_FONT_FAMILY, &e))
    return pool_strdup("");

  // Two output bytes per input byte is the worst case: a 16-bit unit may become a two-byte KS C
  // 5601 pair, while Macintosh and UCS-4 input give at most one byte per byte; plus one for the
  // terminator.
  char* out = static_cast<char*>(zt_pool_alloc(static_cast<long>(e.string_len) * 2 + 1));
  size_t n = 0;
  const FT_Byte* s = e.string;
  // UCS-4 names are big-endian, and anything outside 32..127 becomes '?'.
  if (e.platform_id == TT_PLATFORM_MICROSOFT && e.encoding_id == TT_MS_ID_UCS_4) {
    for (FT_UInt i = 0; i + 3 < e.string_len; i += 4) {
      FT_UInt32 u = (FT_UInt32)s[i] << 24 | (FT_UInt32)s[i + 1] << 16 | s[i + 2] << 8 | s[i + 3];
      out[n++] = (u >= 32 && u <= 127) ? static_cast<char>(u) : '?';
    }
  } else if (e.platform_id == TT_PLATFORM_MACINTOSH) {
    for (FT_UInt i = 0; i < e.string_len; i++)
      out[n++] = (s[i] >= 32 && s[i] <= 127) ? static_cast<char>(s[i]) : '?';
  } else {
    // Other platforms are read as big-endian 16-bit units, dropping an odd trailing byte; bytes 00
    // 41 00 62 give "Ab".
    for (FT_UInt i = 0; i + 1 < e.string_len; i += 2) {
      unsigned u = s[i] << 8 | s[i + 1];
      if (u >= 32 && u <= 127) {
        out[n++] = static_cast<char>(u);
      } else {
        // No code: two zero bytes, which end the name here.
        unsigned k = static_cast<unsigned>(unicode2ksc(u));
        out[n++] = static_cast<char>(k >> 8);
        out[n++] = static_cast<char>(k & 0xFF);
      }
    }
  }
  out[n] = '\0';
  return out;
}

// FreeType's generic finalizer for faces built by zt_face_requester: it gets the face when the
// face is destroyed and frees the heap copy of the file in generic.data.
void free_heap_buffer(void* object) {
  FT_Face face = static_cast<FT_Face>(object);
  std::free(face->generic.data);
  face->generic.data = nullptr;
}

// Opens one face of a source: a path (through the engine's stream) or an image.
FT_Error open_face(FT_Library lib, const char* path, void* image, unsigned size, int index,
                   FT_Face* face) {
  // FreeType reads a memory image in place, so the image must outlive every face opened from it;
  // hence records share it and it is freed only when no record refers to it.
  if (image != nullptr)
    return FT_New_Memory_Face(lib, static_cast<const FT_Byte*>(image), static_cast<FT_Long>(size),
                              index, face);
  FT_Stream stream;
  FT_Error err = zt_open_stream(&stream, path);
  if (err != 0) return err;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = stream;
  return FT_Open_Face(lib, &args, index, face);
}

// Scans only live slots, so a caller that has already taken a record out sees only the others.
bool image_in_use(const void* image) {
  for (int i = 0; i < zt_font_count; i++)
    if (zt_fonts[i]->image == image) return true;
  return false;
}

// The image is not freed here; callers decide that first through ownsImage and image_in_use.
void free_record(ztFont rec) {
  zt_pool_free(rec->familyName);
  zt_pool_free(rec->path);
  zt_pool_free(rec);
}

// Registers every usable face of a source; 0, or -1 when its first face
// cannot be opened or the registry is full.
int install(const char* path, void* image, unsigned size, bool ownsImage) {
  // Frees an engine-owned image only when no record took it, so after an install that registered
  // any face the image stays with those records.
  auto drop_image = [&]() {
    if (ownsImage && !image_in_use(image)) zt_pool_free(image);
  };
  if (zt_library == nullptr || zt_font_count >= ZT_MAX_FONTS) {
    drop_image();
    return -1;
  }
  FT_Face face = nullptr;
  // Face 0 is opened first to learn how many faces the source holds; its failure fails the whole
  // install, while later faces that fail are skipped.
  zt_error = open_face(zt_library, path, image, size, 0, &face);
  if (zt_error == 0 && face->units_per_EM == 0) {
    // Layout and metrics divide by units per EM: such a face is unusable.
    FT_Done_Face(face);
    zt_error = FT_Err_Invalid_Table;
  }
  if (zt_error != 0) {
    drop_image();
    return -1;
  }

  int result = 0;
  const FT_Long n = face->num_faces;
  for (FT_Long i = 0; i < n; i++) {
    if (i > 0) {
      face = nullptr;
      if (open_face(zt_library, path, image, size, static_cast<int>(i), &face) != 0) continue;
      if (face->units_per_EM == 0) {
        FT_Done_Face(face);
        continue;
      }
    }
    // A face without a Microsoft Unicode charmap is skipped without error.
    int cmap = zt_select_charmap(face);
    if (cmap < 0) {
      FT_Done_Face(face);
      continue;
    }
    // A full registry stops with -1, but records already added for earlier faces stay registered.
    if (zt_font_count >= ZT_MAX_FONTS) {
      FT_Done_Face(face);
      result = -1;
      break;
    }
    // The record keeps only metrics in font units and the face is closed at once; the glyph cache
    // reopens it from path, image and faceIndex. height adds the descender's size, FreeType giving
    // it negative: 880 and -120 give 1000.
    ztFont rec = static_cast<ztFont>(zt_pool_alloc(sizeof(ztFontRec)));
    if (path != nullptr) rec->path = pool_strdup(path);
    rec->image = image;
    rec->imageSize = image != nullptr ? size : 0;
    rec->faceIndex = static_cast<int>(i);
    rec->charmapIndex = cmap;
    rec->codeLimit = kCodeLimit;
    rec->familyName = family_name(face);
    rec->ascender = face->ascender;
    rec->descender = face->descender;
    rec->boxRight = static_cast<int>(face->bbox.xMax);
    rec->height = face->ascender - face->descender;
    rec->unitsPerEM = face->units_per_EM;
    rec->ownsImage = ownsImage ? 1 : 0;
    FT_Done_Face(face);
    zt_fonts[zt_font_count++] = rec;
  }
  // By now this frees the image only if every face was skipped.
  drop_image();
  return result;
}

}  // namespace

extern "C" {

// Only a Microsoft Unicode charmap is taken: the first such is made current and its index
// returned, -1 when there is none.
int zt_select_charmap(FT_Face face) {
  for (int i = 0; i < face->num_charmaps; i++) {
    FT_CharMap cm = face->charmaps[i];
    if (cm->platform_id == TT_PLATFORM_MICROSOFT && cm->encoding_id == TT_MS_ID_UNICODE_CS) {
      FT_Set_Charmap(face, cm);
      return i;
    }
  }
  return -1;
}

int zt_InstallFont(const char* path, int mode) {
  if (path == nullptr || zt_library == nullptr) return -1;
  // Mode 1 registers by path, so faces are read from the file on demand; any other mode reads the
  // whole file into an engine-owned pool image shared by all its records.
  if (mode == 1) {
    std::strncpy(g_path, path, kMaxPath);
    g_path[kMaxPath] = '\0';
    return install(g_path, nullptr, 0, false);
  }
  FILE* f = zt_FileOpen(path);
  if (f == nullptr) return -1;
  zt_FileSeek(f, 0, SEEK_END);
  long size = static_cast<long>(zt_FilePos(f));
  zt_FileSeek(f, 0, SEEK_SET);
  // An empty file, or one over 2^31 - 1 bytes, is refused so the size fits the unsigned and
  // FT_Long uses below.
  if (size <= 0 || size > 0x7FFFFFFFL) {
    zt_FileClose(f);
    return -1;
  }
  void* image = zt_pool_try_alloc(size);
  if (image == nullptr) {
    zt_FileClose(f);
    zt_error = FT_Err_Out_Of_Memory;
    return -1;
  }
  unsigned got = zt_FileRead(f, image, static_cast<unsigned>(size));
  zt_FileClose(f);
  // A short read frees the image and fails before the registry is touched.
  if (got != static_cast<unsigned>(size)) {
    zt_pool_free(image);
    return -1;
  }
  return install(nullptr, image, static_cast<unsigned>(size), true);
}

int zt_InstallMemoryFont(void* image, unsigned size) {
  // The caller's image is not owned: engine code never frees it, so it must outlive every record
  // made from it.
  if (image == nullptr || size == 0) return -1;
  return install(nullptr, image, size, false);
}

int zt_GetFontList(ztFont** list) {
  // The array itself is handed out; later installs and deletions change what it holds.
  if (list != nullptr) *list = zt_fonts;
  return zt_font_count;
}

ztFont zt_SelectFont(const char* family) {
  if (family == nullptr) return nullptr;
  // Exact, case-sensitive match on the converted family name; the earliest registered record wins.
  for (int i = 0; i < zt_font_count; i++)
    if (std::strcmp(zt_fonts[i]->familyName, family) == 0) return zt_fonts[i];
  return nullptr;
}

void zt_DeleteFont(ztFont font) {
  int at = -1;
  // The last matching slot is taken; a pointer that is not registered is ignored.
  for (int i = 0; i < zt_font_count; i++)
    if (zt_fonts[i] == font) at = i;
  if (at < 0) return;
  // Leaves the glyph caches before anything is freed, so no cached face still reads its image or
  // record.
  zt_cache_remove_face(font);
  // Shifting keeps the remaining records in registration order.
  for (int i = at; i + 1 < zt_font_count; i++) zt_fonts[i] = zt_fonts[i + 1];
  zt_fonts[--zt_font_count] = nullptr;
  // An image the engine read is shared by the records of its file; the
  // last one to go gives it back.
  if (font->ownsImage && !image_in_use(font->image)) zt_pool_free(font->image);
  free_record(font);
}

void zt_release_fonts(void) {
  // Every face leaves the caches before any record is freed.
  for (int i = 0; i < zt_font_count; i++) zt_cache_remove_face(zt_fonts[i]);
  for (int i = zt_font_count - 1; i >= 0; i--) {
    ztFont rec = zt_fonts[i];
    zt_fonts[i] = nullptr;
    // Shrinking the count before image_in_use means only lower slots are scanned, so the
    // lowest-indexed record sharing an image is the one that frees it.
    zt_font_count = i;
    if (rec->ownsImage && !image_in_use(rec->image)) zt_pool_free(rec->image);
    free_record(rec);
  }
  zt_font_count = 0;
}

FT_Error zt_face_requester(FTC_FaceID face_id, FT_Library library, FT_Pointer data, FT_Face* aface) {
  (void)data;
  // The glyph cache's face ID is the record itself; a face is opened from its image, from a heap
  // copy of its file when zt_LoadFontFlag is set, or streamed from its path.
  ztFont rec = static_cast<ztFont>(face_id);
  FT_Error err;
  if (rec->image != nullptr) {
    err = open_face(library, nullptr, rec->image, rec->imageSize, rec->faceIndex, aface);
  } else if (zt_LoadFontFlag) {
    // The whole file in a heap buffer that lives as long as the face.
    FILE* f = zt_FileOpen(rec->path);
    if (f == nullptr) return FT_Err_Cannot_Open_Resource;
    zt_FileSeek(f, 0, SEEK_END);
    unsigned long size = zt_FilePos(f);
    zt_FileSeek(f, 0, SEEK_SET);
    // Sizes from 2^31 up are refused, keeping the size within the unsigned read count and FT_Long.
    void* buf = size > 0 && size < 0x80000000UL ? std::malloc(size) : nullptr;
    unsigned got = buf != nullptr ? zt_FileRead(f, buf, static_cast<unsigned>(size)) : 0;
    zt_FileClose(f);
    if (buf == nullptr || got != size) {
      std::free(buf);
      return FT_Err_Cannot_Open_Resource;
    }
    err = FT_New_Memory_Face(library, static_cast<FT_Byte*>(buf), static_cast<FT_Long>(size),
                             rec->faceIndex, aface);
    // On success the face owns the buffer through its finalizer; on failure nothing else holds it,
    // so it is freed here.
    if (err != 0) {
      std::free(buf);
    } else {
      (*aface)->generic.data = buf;
      (*aface)->generic.finalizer = free_heap_buffer;
    }
  } else {
    err = open_face(library, rec->path, nullptr, 0, rec->faceIndex, aface);
  }
  if (err != 0) return err;
  // A freshly opened face needs its charmap set again for lookups; one without it is closed and
  // reported as an invalid charmap.
  if (zt_select_charmap(*aface) < 0) {
    FT_Done_Face(*aface);
    *aface = nullptr;
    return FT_Err_Invalid_CharMap_Handle;
  }
  return 0;
}

unsigned zt_MMF_SetAxisValue(int axis, unsigned value) {
  // An axis out of range returns 0 and changes nothing; otherwise the value is stored and echoed.
  if (axis < 0 || axis >= g_mm_info.axisCount) return 0;
  g_mm_info.axisValue[axis] = value;
  return value;
}

const char* zt_MMF_GetAxisName(int axis) {
  if (axis < 0 || axis >= g_mm_info.axisCount) return nullptr;
  return g_mm_info.axisName[axis];
}

ztMMInfo* zt_MMF_GetInfo(void) {
  g_mm_copy = g_mm_info;
  return &g_mm_copy;
}

int zt_GetHorzMetrics(int* out) {
  // Writes 0 when out is given, and returns 0 every time.
  if (out != nullptr) *out = 0;
  return 0;
}

}  // extern "C"
