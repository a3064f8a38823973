// The edit buffer: EUC-KR text in a gap buffer whose gap always follows the
// last edit, so consecutive inserts at the cursor cost no moves.
#include <cstring>

#include "imPrivate.h"

using korinput::ContextLock;
using korinput::isWideByte;

extern "C" {

int imGBInitBuffer(IMContext* ctx) {
    ContextLock lock(ctx);
    ctx->point = ctx->gapStart = ctx->text;
    ctx->gapEnd = ctx->bufferEnd = ctx->text + ctx->maxLength + 1;
    return 1;
}

int imGBSizeOfGap(IMContext* ctx) {
    ContextLock lock(ctx);
    return static_cast<int>(ctx->gapEnd - ctx->gapStart);
}

int imGBBufferSize(IMContext* ctx) {
    ContextLock lock(ctx);
    return static_cast<int>(ctx->bufferEnd - ctx->text) - imGBSizeOfGap(ctx);
}

int imGBPointOffset(IMContext* ctx) {
    ContextLock lock(ctx);
    int offset = static_cast<int>(ctx->point - ctx->text);
    if (ctx->point >= ctx->gapEnd) offset -= imGBSizeOfGap(ctx);
    return offset;
}

int imGBSetPoint(IMContext* ctx, int offset) {
    ContextLock lock(ctx);
    // An offset outside the text, or inside a two-byte character, would let
    // later edits step into the gap or split the character: the cursor goes
    // to the start of the character that holds the offset.
    const int before = static_cast<int>(ctx->gapStart - ctx->text);
    const int length = imGBBufferSize(ctx);
    if (offset > length) offset = length;
    int boundary = 0;
    while (boundary < offset) {
        const char c = boundary < before ? ctx->text[boundary] : ctx->gapEnd[boundary - before];
        const int step = isWideByte(c) ? 2 : 1;
        if (boundary + step > offset) break;
        boundary += step;
    }
    offset = boundary;
    ctx->point = ctx->text + offset;
    if (ctx->point > ctx->gapStart) ctx->point += imGBSizeOfGap(ctx);
    return 1;
}

int imGBCopyBytes(IMContext* ctx, char* destination, const char* source, int count) {
    ContextLock lock(ctx);
    if (destination == source || count <= 0) return 1;
    if (destination < source) {
        if (source + count > ctx->bufferEnd) return 0;
        for (int i = 0; i < count; ++i) destination[i] = source[i];
    } else {
        for (int i = count - 1; i >= 0; --i) destination[i] = source[i];
    }
    return 1;
}

int imGBMoveGapToPoint(IMContext* ctx) {
    ContextLock lock(ctx);
    if (ctx->point == ctx->gapStart) return 1;
    if (ctx->point == ctx->gapEnd) {
        ctx->point = ctx->gapStart;
        return 1;
    }
    if (ctx->point < ctx->gapStart) {
        const int n = static_cast<int>(ctx->gapStart - ctx->point);
        imGBCopyBytes(ctx, ctx->gapEnd - n, ctx->point, n);
        ctx->gapEnd -= n;
        ctx->gapStart = ctx->point;
    } else {
        const int n = static_cast<int>(ctx->point - ctx->gapEnd);
        imGBCopyBytes(ctx, ctx->gapStart, ctx->gapEnd, n);
        ctx->gapStart += n;
        ctx->gapEnd = ctx->point;
        ctx->point = ctx->gapStart;
    }
    return 1;
}

int imGBPutChar(IMContext* ctx, const char* bytes) {
    ContextLock lock(ctx);
    if (ctx->point != ctx->gapStart) imGBMoveGapToPoint(ctx);
    const int length = static_cast<int>(std::strlen(bytes));
    // The gap keeps one byte, so the text never exceeds maxLength.
    if (length >= imGBSizeOfGap(ctx)) return 0;
    std::memcpy(ctx->gapStart, bytes, length);
    ctx->gapStart += length;
    ctx->point = ctx->gapStart;
    return 1;
}

int imGBDeleteChar(IMContext* ctx) {
    ContextLock lock(ctx);
    if (ctx->point != ctx->gapStart) imGBMoveGapToPoint(ctx);
    if (ctx->point == ctx->text) return 0;
    if (isWideByte(ctx->gapStart[-1]) && ctx->gapStart - ctx->text >= 2)
        ctx->gapStart -= 2;
    else
        ctx->gapStart -= 1;
    ctx->point = ctx->gapStart;
    return 1;
}

int imGBPreviousChar(IMContext* ctx) {
    ContextLock lock(ctx);
    if (ctx->point == ctx->gapEnd) ctx->point = ctx->gapStart;
    if (ctx->point > ctx->text) {
        if (isWideByte(ctx->point[-1]) && ctx->point - ctx->text >= 2)
            ctx->point -= 2;
        else
            ctx->point -= 1;
    }
    return static_cast<unsigned char>(*ctx->point);
}

int imGBNextChar(IMContext* ctx) {
    ContextLock lock(ctx);
    if (ctx->point == ctx->gapStart) {
        // Same text position on the far side of the gap: no character passed.
        ctx->point = ctx->gapEnd;
    } else {
        const int step = isWideByte(*ctx->point) ? 2 : 1;
        if (ctx->point + step <= ctx->bufferEnd) ctx->point += step;
    }
    return static_cast<unsigned char>(*ctx->point);
}

// Copies the text from its start up to `end`, skipping the gap; when
// `composition` is given it stands at the first gap position.
static int copyText(IMContext* ctx, const char* end, char* out, bool composition) {
    char* o = out;
    bool inGapSeen = false;
    for (const char* p = ctx->text; p < end; ++p) {
        if (p < ctx->gapStart || p >= ctx->gapEnd) {
            *o++ = *p;
            continue;
        }
        if (!composition || inGapSeen) continue;
        inGapSeen = true;
        const int preeditLength = static_cast<int>(std::strlen(ctx->preedit));
        if (imGBSizeOfGap(ctx) >= preeditLength) {
            std::memcpy(o, ctx->preedit, preeditLength);
            o += preeditLength;
        }
        if (ctx->language == IM_LANG_KOREAN && ctx->kobject.pendingStroke != 0)
            *o++ = ctx->kobject.pendingStroke;
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

int imGBGetString(IMContext* ctx, char* out) {
    ContextLock lock(ctx);
    return copyText(ctx, ctx->bufferEnd, out, false);
}

int imGBGetStrUntilPoint(IMContext* ctx, char* out) {
    ContextLock lock(ctx);
    return copyText(ctx, ctx->point, out, false);
}

int imGBGetPrintString(IMContext* ctx, char* out) {
    ContextLock lock(ctx);
    return copyText(ctx, ctx->bufferEnd, out, true);
}

}  // extern "C"
