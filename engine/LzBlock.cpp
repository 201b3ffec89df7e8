// LZ block coder: one LzBlock out and back, and the media paths into the
// window.
//
// Block header in the BitStream: 7 bits (length >> 16), 16 bits (length &
// 0xFFFF), 1 bit RawLiterals. The tokens follow with no end token; the block
// ends when its tokens have produced the header's length.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/Errors.h"
#include "engine/LzEngine.h"
#include "engine/LzSymbols.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"

static_assert(MaxLzBlockLength == (1u << BlockLengthBits) - 1, "a block length must fit its header field");

namespace {

// Arguments of the optimal parser per parse mode 1..4.
struct OptimalParseRow {
  uint32_t Threshold;   // long-candidate length that starts the countdown
  uint32_t EvalCount;   // positions evaluated from the long candidate on
  uint32_t FlushLength; // a candidate longer than this commits at once
};
constexpr OptimalParseRow OptimalParseTable[5] = {
    {0, 0, 0},  // mode 0 is the greedy parser
    {2, 3, 8192},
    {3, 4, 16384},
    {10, 6, 32768},
    {32, 16, 65536},
};

// Copies len bytes from Window[src] to Window[dst] as a forward byte-by-byte
// copy would, so a source less than len bytes behind the destination repeats
// its last bytes. Both ranges lie inside the window, and nothing outside
// dst .. dst + len - 1 is written: the bytes behind a copy are older window
// contents that later tokens may still take.
//
// With the source at least 8 bytes behind, every 8-byte word read holds only
// bytes that are final (untouched by this copy, or written by it earlier), so
// words may be moved, and a copy's last word may overlap the one before it.
// A source ahead of the destination (an old byte of the previous lap) reads
// bytes the copy has not yet reached; it takes the word path only when the
// two ranges are apart, since an overlapping last word would then read a
// byte already overwritten.
VX_INLINE void CopyForward(uint8_t* w, uint32_t dst, uint32_t src, uint32_t len) {
  uint8_t* d = w + dst;
  const uint8_t* s = w + src;
  const uint32_t back = dst - src;  // wraps when the source is ahead
  const bool words = src < dst ? back >= 8 : src - dst >= len;
  if (words) [[likely]] {
    if (len >= 8) {
      uint32_t i = 0;
      for (; i + 8 < len; i += 8) std::memcpy(d + i, s + i, 8);
      std::memcpy(d + len - 8, s + len - 8, 8);
    } else if (len >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + len - 4, 4);
      std::memcpy(d, &head, 4);
      std::memcpy(d + len - 4, &tail, 4);
    } else {
      for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
    }
  } else if (back == 1) {
    std::memset(d, s[0], len);
  } else {
    for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
  }
}

}  // namespace

void LzEngine::EncodeBlock(const uint8_t* data, uint32_t n, uint32_t parseMode, uint32_t rawLiterals) {
  RangeCoder& coder = *Model->Coder;
  Model->RawLiterals = rawLiterals;
  coder.PutBlockLength(n);
  coder.PutBits(rawLiterals, 1);
  uint32_t done = 0;
  while (done < n) {
    // One load per step of up to 16 KiB: a block of megabytes at the
    // slowest level stops within one step.
    if (Stop.Requested()) [[unlikely]] return;
    uint32_t step = std::min({n - done, WindowSize - Pos, WindowStep});
    std::memcpy(Window + Pos, data + done, step);
    if (parseMode == 0) {
      ParseGreedy(step);
    } else {
      const OptimalParseRow& row = OptimalParseTable[parseMode];
      ParseOptimal(step, row.Threshold, row.EvalCount, row.FlushLength);
    }
    if (Pos == WindowSize) Pos = 0, Wrapped = true;
    done += step;
  }
}

int LzEngine::DecodeBlock(uint8_t* out, uint32_t& n, uint32_t limit) {
  Models& model = *Model;
  RangeCoder& coder = *model.Coder;
  n = coder.GetBlockLength();
  model.RawLiterals = coder.GetBits(1);
  // A caller's limit below the header's length would let literals, which
  // are not tested one by one, write past out.
  VX_CHECK(n <= limit);

  // The token loop keeps the coder, the state, the literal context and the
  // repeat distances in locals (window bytes are written through a byte
  // pointer, which may alias any field, so fields would be reloaded after
  // every byte) and stores them back once, at the end or at the first error.
  CodeReader rc(coder);
  Probability* const tokenProbs = model.TokenProbs;
  const uint32_t raw = model.RawLiterals;
  uint32_t state = model.State;
  uint32_t context = model.LiteralContext;
  uint32_t rep0 = Reps[0], rep1 = Reps[1], rep2 = Reps[2], rep3 = Reps[3];

  uint8_t* const w = Window;
  const uint32_t windowSize = WindowSize;
  const uint32_t total = n;  // n is a reference: a byte store could change it
  uint32_t pos = Pos;
  uint32_t start = pos;   // out[copied ..] receives Window[start .. pos)
  uint32_t copied = 0;
  // The count of bytes produced is copied + pos - start; instead of keeping
  // it, the loop compares pos with where this lap of the window reaches the
  // block's length (end) and the caller's limit (room, 64 bits since start +
  // limit may pass 2^32). One test per token then covers both the block end
  // and the window end.
  uint32_t end = start + total;
  uint64_t room = uint64_t(start) + limit;
  int result = 0;

  for (;;) {
    const uint32_t stop = std::min(end, windowSize);
    while (pos < stop) {
      Probability* probs = tokenProbs + 3 * state;
      if (rc.DecodeBit(&probs[0]) == 0) {
        uint32_t byte = model.DecodeLiteralByte(rc, raw, context);
        state = NextStateTable[TokenLiteral][state];
        w[pos++] = uint8_t(byte);
        context = byte << 8;
        continue;
      }
      uint32_t d, len;
      if (rc.DecodeBit(&probs[1]) == 1) {
        uint32_t code;
        model.DecodeMatchFields(rc, &d, &code);
        state = NextStateTable[TokenMatch][state];
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = d;
        len = code + 3;
        if (d > pos + windowSize) [[unlikely]] { result = ErrBadData; break; }
        uint32_t src = d <= pos ? pos - d : pos + windowSize - d;
        if (src + len > windowSize || pos + len > windowSize || pos + uint64_t(len) > room) [[unlikely]] {
          result = ErrBadData;
          break;
        }
        CopyForward(w, pos, src, len);
      } else if (rc.DecodeBit(&probs[2]) == 1) {
        state = NextStateTable[TokenShortRep][state];
        d = rep0;
        if (d > pos + windowSize) [[unlikely]] { result = ErrBadData; break; }
        // d == pos takes the first spare byte, which is always 0.
        uint32_t src = RepSource(pos, d, windowSize);
        w[pos] = w[src];
        len = 1;
      } else {
        uint32_t k, code;
        model.DecodeRepFields(rc, state, &k, &code);
        state = NextStateTable[TokenRep][state];
        len = code + 2;
        if (pos + uint64_t(len) > room) [[unlikely]] { result = ErrBadData; break; }
        switch (k) {
          case 0: d = rep0; break;
          case 1: d = rep1; rep1 = rep0; break;
          case 2: d = rep2; rep2 = rep1; rep1 = rep0; break;
          default: d = rep3; rep3 = rep2; rep2 = rep1; rep1 = rep0; break;
        }
        rep0 = d;
        if (d > pos + windowSize) [[unlikely]] { result = ErrBadData; break; }
        uint32_t src = RepSource(pos, d, windowSize);
        if (src + len > windowSize || pos + len > windowSize) [[unlikely]] {
          result = ErrBadData;
          break;
        }
        CopyForward(w, pos, src, len);
      }
      pos += len;
      context = uint32_t(w[pos - 1]) << 8;
    }
    if (result != 0) break;
    if (pos == windowSize) {
      std::memcpy(out + copied, w + start, windowSize - start);
      copied += windowSize - start;
      start = 0;
      pos = 0;
      Wrapped = true;
      if (copied >= total) break;
      end = total - copied;
      room = limit - copied;  // copied never passes limit: every token was checked against it
      continue;
    }
    break;  // pos reached end: the block's length is produced
  }
  rc.Save();
  model.State = state;
  model.LiteralContext = context;
  Reps[0] = rep0, Reps[1] = rep1, Reps[2] = rep2, Reps[3] = rep3;
  Pos = pos;
  if (result != 0) return result;
  std::memcpy(out + copied, w + start, pos - start);
  return 0;
}

void LzEngine::AppendWindow(const uint8_t* data, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t step = std::min({n - done, WindowSize - Pos, WindowStep});
    std::memcpy(Window + Pos, data + done, step);
    Pos += step;
    if (Pos == WindowSize) Pos = 0, Wrapped = true;
    done += step;
  }
}

uint32_t LzEngine::ProbeRepeat(const uint8_t* data, uint32_t n) {
  const uint32_t saved = Pos;
  if (n == 0) return ProbeNoRepeat;
  // Steps after the first overwrite window bytes that the parse of the first
  // step may still take as sources (the decoder holds the old bytes there
  // until the piece arrives). Keep them, to put back if the piece turns out
  // to be an LZ piece after all.
  const uint32_t firstStep = std::min({n, WindowSize - Pos, WindowStep});
  if (n - firstStep > ProbeSaveSize) {
    std::free(ProbeSave);
    ProbeSave = static_cast<uint8_t*>(std::malloc(n - firstStep));
    ProbeSaveSize = ProbeSave != nullptr ? n - firstStep : 0;
    if (ProbeSave == nullptr) {
      // The session's output is void now; only the window must stay sound.
      OutOfMemory = true;
      AppendWindow(data, n);
      return ProbeNoRepeat;
    }
  }
  uint32_t done = 0;
  while (done < n) {
    // A stop voids the session, so the window and Pos may be left as they
    // are: nothing reads them again.
    if (Stop.Requested()) [[unlikely]] return ProbeNoRepeat;
    uint32_t step = std::min({n - done, WindowSize - Pos, WindowStep});
    if (done != 0) std::memcpy(ProbeSave + done - firstStep, Window + Pos, step);
    std::memcpy(Window + Pos, data + done, step);
    if (HasLongRepeat(step) == ProbeFoundRepeat) {
      // Put back every byte written after the first step, in the order it
      // was written, replaying the same step cuts.
      uint32_t back = firstStep;
      uint32_t at = saved + firstStep == WindowSize ? 0 : saved + firstStep;
      while (back < done + step) {
        uint32_t piece = std::min({done + step - back, WindowSize - at, WindowStep});
        std::memcpy(Window + at, ProbeSave + back - firstStep, piece);
        at += piece;
        if (at == WindowSize) at = 0;
        back += piece;
      }
      Pos = saved;
      return ProbeFoundRepeat;
    }
    Pos += step;
    if (Pos == WindowSize) Pos = 0, Wrapped = true;
    done += step;
  }
  return ProbeNoRepeat;
}

uint32_t LzEngine::HasLongRepeat(uint32_t len) {
  const uint8_t* const w = Window;
  const uint32_t windowSize = WindowSize;
  const uint32_t p = Pos;
  const uint8_t* const at = w + p;
  // A repeat must cover at least 70 (bucket) or 71 (rep) of the first 72
  // bytes; offsets 71 and 35 reject most candidates before the run is
  // counted (offset 71 may lie past the cap).
  constexpr uint32_t Cap = 72;

  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t s = RepSource(p, Reps[k], windowSize);
    if ((s >= p && s <= p + len) || s >= windowSize) continue;
    uint32_t m = std::min({windowSize - s, len, Cap});
    if (m < 70) continue;
    if (Load16(w + s) != Load16(at) || w[s + 71] != at[71] || w[s + 35] != at[35]) continue;
    if (CommonLength(w + s, at, 0, m) >= 71) return ProbeFoundRepeat;
  }

  // The tables below fault in fresh pages as the parsers' do (LzEngine.h),
  // so the stop is looked at every StopPollMask + 1 accesses, as there. A
  // stopped probe leaves the tables half filled, which a void session may.
  const uint32_t heads = std::min(len, 512u);
  for (uint32_t j = 0; j < heads; ++j) {
    if ((j & StopPollMask) == 0 && Stop.Requested()) [[unlikely]] return ProbeNoRepeat;
    const uint8_t* q = at + j;
    SlotIndex slots = ComputeSlots(q, BucketDepth, BucketMask);
    uint32_t e = BucketEntry(slots.Bucket);
    uint32_t c = e & EntryPosMask;
    if ((c >= p && c <= p + len) || c >= windowSize) continue;
    if ((e >> EntryCheckShift) != (q[0] & 7u)) continue;
    uint32_t m = std::min({windowSize - c, len - j, Cap});
    if (m < 70) continue;
    if (Load32(w + c) != Load32(q) || w[c + 71] != q[71] || w[c + 35] != q[35]) continue;
    if (CommonLength(w + c, q, 0, m) >= 70) return ProbeFoundRepeat;
  }

  // No long repeat: the piece stays media, and every second position enters
  // the tables as a bare position so later LZ data can still find it.
  for (uint32_t j = 0; j < len; j += 2) {
    if (((j >> 1) & StopPollMask) == 0 && Stop.Requested()) [[unlikely]] return ProbeNoRepeat;
    uint32_t q = p + j;
    SlotIndex slots = ComputeSlots(w + q, BucketDepth, BucketMask);
    Table2[slots.Key2] = q;
    Hash4[slots.Key4] = q;
    Hash6[slots.Key6] = q;
    SetBucketEntry(slots.Bucket, q);
  }
  return ProbeNoRepeat;
}
