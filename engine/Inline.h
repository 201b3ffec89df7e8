// Inlining control for the hot loops. The bit coder's steps sit inside every
// model's inner loop; left to the compiler's size heuristics they are
// sometimes outlined, which costs a call and the coder state round trip to
// memory per bit.
#pragma once

#define VX_INLINE inline __attribute__((always_inline))
#define VX_NOINLINE __attribute__((noinline))
// For a lambda handed to an inlined walk: written after its parameter list.
#define VX_INLINE_LAMBDA __attribute__((always_inline))
