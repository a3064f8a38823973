// File and heap shims, and the file streams through which FreeType reads
// the faces opened by path.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ztInternal.h"

namespace {

// A stream and the path copy it reads; one pool buffer, released when
// FreeType closes the stream (it never touches the record after that).
struct ztStream {
  // Must stay the first member: stream_close gets only the address of rec and hands it to
  // zt_pool_free as the start of the whole pool block.
  FT_StreamRec rec;
  // Tail of the block: zt_open_stream allocates sizeof(ztStream) plus strlen(path), so this one
  // declared byte plus the extra bytes hold the path and its NUL.
  char path[1];
};

}  // namespace

extern "C" {

// On failure it prints the path and errno to stderr. A NULL path is reported as "(null)" with
// EINVAL, because fopen was never called and errno would be stale.
FILE* zt_FileOpen(const char* path) {
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    int err = path != nullptr ? errno : EINVAL;
    std::fprintf(stderr, "Can not open file %s errno = %d strerror = %s", path ? path : "(null)",
                 err, std::strerror(err));
  }
  return f;
}

// "w+b" creates the file or truncates it to zero length, and opens it for both reading and
// writing.
FILE* zt_FileCreate(char* path) { return path != nullptr ? std::fopen(path, "w+b") : nullptr; }

int zt_FileClose(FILE* file) { return file == nullptr ? -1 : std::fclose(file); }

int zt_FileSeek(FILE* file, long offset, int whence) {
  return file == nullptr ? -1 : std::fseek(file, offset, whence);
}

// Returns the number of bytes actually read, which is 0 for a NULL handle, a NULL buffer or a zero
// size.
unsigned zt_FileRead(FILE* file, void* buffer, unsigned size) {
  if (file == nullptr || buffer == nullptr || size == 0) return 0;
  return static_cast<unsigned>(std::fread(buffer, 1, size, file));
}

unsigned zt_FileWrite(FILE* file, const void* buffer, unsigned size) {
  if (file == nullptr || buffer == nullptr || size == 0) return 0;
  // Unlike zt_FileRead, the result is not a byte count. The whole buffer is written as one
  // element, so the result is 1 only when every byte was written and 0 otherwise.
  return std::fwrite(buffer, size, 1, file) == 1 ? 1 : 0;
}

unsigned long zt_FilePos(FILE* file) {
  return file == nullptr ? static_cast<unsigned long>(-1) : static_cast<unsigned long>(std::ftell(file));
}

void* zt_alloc(unsigned size) { return size == 0 ? nullptr : std::malloc(size); }

void zt_free(void* block) { std::free(block); }

// The seek is done before the buffer and count check, so a call with count 0 only moves the file
// position and returns 0.
unsigned long stream_read(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                          unsigned long count) {
  FILE* f = static_cast<FILE*>(stream->descriptor.pointer);
  if (f == nullptr) return 0;
  zt_FileSeek(f, static_cast<long>(offset), SEEK_SET);
  if (buffer == nullptr || count == 0) return 0;
  return zt_FileRead(f, buffer, static_cast<unsigned>(count));
}

// Clears the stream's fields and then frees the ztStream block through this pointer, which works
// because rec is its first member.
void stream_close(FT_Stream stream) {
  zt_FileClose(static_cast<FILE*>(stream->descriptor.pointer));
  stream->descriptor.pointer = nullptr;
  stream->size = 0;
  stream->base = nullptr;
  zt_pool_free(stream);
}

FT_Error zt_open_stream(FT_Stream* out, const char* path) {
  if (out == nullptr) return FT_Err_Invalid_Stream_Handle;
  *out = nullptr;
  FILE* f = zt_FileOpen(path);
  if (f == nullptr) return FT_Err_Cannot_Open_Resource;
  zt_FileSeek(f, 0, SEEK_END);
  unsigned long size = zt_FilePos(f);
  zt_FileSeek(f, 0, SEEK_SET);
  size_t len = std::strlen(path);
  // zt_pool_alloc never returns NULL, so the copy below needs no check.
  ztStream* s = static_cast<ztStream*>(zt_pool_alloc(static_cast<long>(sizeof(ztStream) + len)));
  std::memcpy(s->path, path, len + 1);
  s->rec.size = size;
  s->rec.pos = 0;
  s->rec.descriptor.pointer = f;
  s->rec.pathname.pointer = s->path;
  s->rec.read = stream_read;
  s->rec.close = stream_close;
  *out = &s->rec;
  return 0;
}

}  // extern "C"
