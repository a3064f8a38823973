// Shared inside libkorinput only.
#ifndef IM_PRIVATE_H
#define IM_PRIVATE_H

#include "korinput.h"

namespace korinput {

// Holds a context's lock for one call. The lock is recursive because the
// exported functions are built from one another.
class ContextLock {
public:
    explicit ContextLock(IMContext* ctx) : ctx_(ctx) {
        if (ctx_) pthread_mutex_lock(&ctx_->lock);
    }
    ~ContextLock() {
        if (ctx_) pthread_mutex_unlock(&ctx_->lock);
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    IMContext* ctx_;
};

// A byte above 0x80 belongs to a two-byte EUC-KR character.
inline bool isWideByte(char c) { return static_cast<unsigned char>(c) > 0x80; }

// Johab syllable fields.
inline unsigned initialOf(uint32_t s) { return (s >> 10) & 0x1F; }
inline unsigned medialOf(uint32_t s) { return (s >> 5) & 0x1F; }
inline unsigned finalOf(uint32_t s) { return s & 0x1F; }
inline uint32_t makeSyllable(unsigned i, unsigned m, unsigned f) {
    return 0x8000u | (i << 10) | (m << 5) | f;
}
constexpr unsigned kNoInitial = 1, kNoMedial = 2, kNoFinal = 1;

// Bytes the commit of the current syllable needs in the text.
int committedLength(IMContext* ctx);

}  // namespace korinput

#endif
