/* Public interface of the font engine core: engine start and stop, state
 * words, file and heap shims, the font registry, the glyph caches and the
 * KS C 5601 tables, with the types every user of the engine shares.
 *
 * The engine is one process-global instance without locks of its own:
 * callers serialise every call with the graphics library's font mutex
 * (QVgetFontMutex in QVGfx.h). In the display owner QVGfxInit starts it;
 * most programs draw text through QVFont instead of these calls.
 *
 * Colours: every engine colour word is 0xTTRRGGBB, TT the transparency,
 * 0x00 opaque and 0xFF invisible, the reverse of the graphics library's ARGB
 * (0xFF opaque). QVFont turns ARGB into engine colours; a program calling
 * zt_ functions directly passes engine colours (at ARGB8888 targets the
 * pixels written carry alpha 255 - TT). Sizes are pixels, metrics of
 * ztFontRec font units. Results: 0 for success unless a function says
 * otherwise. */
#ifndef ZT_ENGINE_H
#define ZT_ENGINE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One installed face. The address is the font handle callers pass around;
 * it is also the face identifier of the glyph caches. Records and their
 * strings live in the engine's pool. */
typedef struct ztFontRec {
  char* path;              /* engine copy of the path (by-path faces), else NULL */
  void* image;             /* start of the font image (in-memory faces), else NULL */
  unsigned imageSize;      /* bytes of the image; 0 for by-path faces */
  int faceIndex;           /* index of the face within its file */
  int charmapIndex;        /* index of the Microsoft Unicode BMP map among the face's maps */
  unsigned codeLimit;      /* one past the highest code the map serves (0x110000) */
  char* familyName;        /* family name, NUL-terminated, in EUC-KR bytes */
  int ascender;            /* font units */
  int descender;           /* font units, normally negative */
  int boxRight;            /* largest x of the face's bounding box, font units */
  int height;              /* ascender - descender */
  unsigned unitsPerEM;     /* never 0 for a registered face */
  /* Engine-private: the image was read by the engine and is shared by the
   * records of one file; the last of them to go gives it back. */
  int ownsImage;
} ztFontRec;
typedef ztFontRec* ztFont;

/* The glyph bitmap that glyph lookup hands to the blitters; valid until
 * the next lookup. */
typedef struct ztGlyphBitmap {
  int rows;               /* height in pixels */
  int width;              /* width in pixels (in samples for the LCD kinds) */
  int pitch;              /* bytes from one row to the next (signed) */
  int kind;               /* ZT_BITMAP_* */
  int grays;              /* coverage levels: 2 for kind 1, else the bitmap's (256) */
  unsigned char* buffer;  /* first byte of the top row */
} ztGlyphBitmap;

/* Glyph bitmap kinds. */
enum {
  ZT_BITMAP_MONO = 1,      /* one bit per pixel, most significant bit first */
  ZT_BITMAP_GRAY = 4,      /* one byte of coverage (0..255) per pixel */
  ZT_BITMAP_LCD = 9,       /* horizontal LCD samples, hint mode 2 */
  ZT_BITMAP_LCD_V = 10,    /* vertical LCD samples, hint mode 4 */
  ZT_BITMAP_LCD_OTHER = 11,   /* horizontal LCD samples, other hint modes */
  ZT_BITMAP_LCD_V_OTHER = 12  /* vertical LCD samples, other hint modes */
};

/* Text encodings accepted by the drawing and measuring calls. */
typedef enum ztEncoding {
  ZT_ENC_UTF16LE = 0,      /* 16-bit units, little-endian; length in units */
  ZT_ENC_UTF8 = 1,         /* bytes */
  ZT_ENC_EUCKR = 101,      /* KS C 5601 in two bytes, ASCII in one */
  ZT_ENC_UCS2BE = 401,     /* 16-bit units, big-endian; length in units */
  ZT_ENC_GLYPH_INDEX = 501 /* 16-bit glyph indices, little-endian; length in bytes */
} ztEncoding;

/* Bits of the attribute word (zt_Attribute). */
enum {
  ZT_ATTR_BOLD = 0x1,
  ZT_ATTR_ITALIC = 0x2,
  ZT_ATTR_OUTLINE = 0x4,      /* stroke radius (value & 0xFFFF) / 4 pixels */
  ZT_ATTR_BLUR3 = 0x8,
  ZT_ATTR_BLUR5 = 0x10,
  ZT_ATTR_GRADATION = 0x20,   /* second colour: value >> 8 */
  ZT_ATTR_SEMIBOLD = 0x40,
  ZT_ATTR_0x80 = 0x80,        /* no effect */
  ZT_ATTR_0x100 = 0x100,      /* keyed, no effect on the image */
  ZT_ATTR_BACKSLANT = 0x200,
  ZT_ATTR_UNDERLINE = 0x1000,
  ZT_ATTR_STRIKE = 0x2000,
  ZT_ATTR_OVERLINE = 0x4000
};

/* Bits of the cache effect key that the attribute word contributes. The
 * rotation angle (0..359) occupies bits 0 to 8, the outline / 0x100 value
 * bits 16 to 23. */
enum {
  ZT_KEY_BOLD = 0x01000000u,
  ZT_KEY_ITALIC = 0x02000000u,
  ZT_KEY_OUTLINE = 0x04000000u,
  ZT_KEY_SEMIBOLD = 0x08000000u,
  ZT_KEY_BLUR3 = 0x10000000u,
  ZT_KEY_BLUR5 = 0x20000000u,
  ZT_KEY_0x100 = 0x40000000u,
  ZT_KEY_BACKSLANT = 0x80000000u
};

/* ---- exported engine variables ---- */
extern unsigned int zt_Attribute;     /* attribute word of the text being laid out */
extern unsigned int zt_AttrValue;     /* its value */
extern int zt_antialiase;             /* 1 anti-aliased, 0 monochrome glyph loading */
extern int zt_CacheLiftCycle;         /* initial reference count of new cache nodes; 255 = permanent */
extern unsigned int zt_LoadFontFlag;  /* by-path faces are read whole into memory when set */
extern int zt_GammaIndex;             /* 0..20, default 5 */
extern int zt_bmalloc_tot_size;       /* initial pool size in bytes */
extern int zt_bmalloc_inc_size;       /* pool expansion size in bytes */
extern void* zt_bmalloc_buffer;       /* the initial pool, NULL while none exists */
#define ZT_BMALLOC_TABLE_SIZE 256
extern void* zt_bmalloc_ptrArray[ZT_BMALLOC_TABLE_SIZE]; /* heap blocks of the pool */
extern int zt_bnalloc_index;          /* blocks in that table */

/* ---- start and stop ---- */
/* Starts the engine with a memory pool of poolBytes (0: the current
 * zt_bmalloc_tot_size, 1 MiB at first) and a glyph-cache budget of cacheBytes
 * - 64 KiB; 0, else a FreeType error code (the engine must not be used
 * then). Termination frees every font record, the caches and the pool. */
int zt_InitFontEngine(int poolBytes, unsigned cacheBytes);
int zt_TermFontEngine(void);

/* ---- state setters and getters ---- */
void zt_Set_BIDI(void);
void zt_SetEmbeddedBitmap(unsigned flag);
unsigned zt_GetEmbeddedBitmap(void);
void zt_IncreaseGamma(void);
void zt_DecreaseGamma(void);
int zt_SetGamma(int index);
int zt_GetGamma(void);
unsigned zt_SetUseBkColor(unsigned flag);
unsigned zt_SetBkColor(unsigned colour);
void* zt_SetRefferenceTargetBuffer(void* pixels);
void* zt_GetRefferenceTargetBuffer(void);
unsigned zt_SetMaskOut(unsigned mask);
unsigned zt_SetLoadFontFlag(unsigned flag);
void zt_LogMessage(const char* format, ...);
void PanicZ(const char* message);

/* ---- file and heap shims ---- */
FILE* zt_FileOpen(const char* path);
FILE* zt_FileCreate(char* path);
int zt_FileClose(FILE* file);
int zt_FileSeek(FILE* file, long offset, int whence);
unsigned zt_FileRead(FILE* file, void* buffer, unsigned size);
unsigned zt_FileWrite(FILE* file, const void* buffer, unsigned size);
unsigned long zt_FilePos(FILE* file);
void* zt_alloc(unsigned size);
void zt_free(void* block);

/* ---- cache statistics and pressure ---- */
unsigned long zt_GetCacheWeight(void);
unsigned long zt_GetPermCacheWeight(void);
unsigned zt_GetCacheNodes(void);
int zt_ReleaseCache(void);
int zt_CompressCache(void);

/* ---- font registry ---- */
#define ZT_MAX_FONTS 32
/* Registers every usable face of a font file (mode 1: read from the file on
 * demand; other modes: the file read whole into the pool) or of an image the
 * caller keeps valid while its faces are registered; 0, or -1 when the file
 * cannot be read or its first face opened. The handles (ztFont) belong to
 * the registry: zt_GetFontList gives the array and its count, zt_SelectFont
 * the first face of a family name (NULL: none), zt_DeleteFont removes one. */
int zt_InstallFont(const char* path, int mode);
int zt_InstallMemoryFont(void* image, unsigned size);
int zt_GetFontList(ztFont** list);
ztFont zt_SelectFont(const char* family);
void zt_DeleteFont(ztFont font);

typedef struct ztMMInfo {
  int axisCount;
  char axisName[4][32];
  unsigned axisValue[4];
} ztMMInfo;
unsigned zt_MMF_SetAxisValue(int axis, unsigned value);
const char* zt_MMF_GetAxisName(int axis);
ztMMInfo* zt_MMF_GetInfo(void);
int zt_GetHorzMetrics(int* out);

/* ---- glyph caches ---- */
int zt_ClearCache(void);
int zt_PreCache(ztFont font, int width, int height, const void* text, int length, int encoding,
                unsigned attribute, unsigned attrValue);
void zt_SaveCache(void);
void zt_LoadCache(void);

/* ---- KS C 5601 <-> Unicode ---- */
int ksc2unicode(int code);
int unicode2ksc(unsigned code);
unsigned zt_ksc2unicode(unsigned code);
unsigned zt_unicode2ksc(unsigned code);

#ifdef __cplusplus
}
#endif

#endif
