// Process-wide literal coding switches shared by the LZ coder and decoder.
#pragma once

#include <cstdint>

// Nonzero: the literals of the current LZ block go as 8 raw bits each instead
// of through the literal model. Block detection sets it per piece; the LZ
// coder stores it in each block header and the decoder restores it from there.
extern uint32_t RawLiterals;

// Order-1 literal context: the last byte an LZ token placed in the window,
// times 256. The LZ coder and decoder set it after each token; data entering
// the window without LZ coding (media blocks) leaves it alone.
extern uint32_t LiteralContext;
