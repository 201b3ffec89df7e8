// Greedy parse with a one-step lazy check (parse mode 0, levels 0 to 6).
//
// Each position is searched once: the four reps, the short rep, then the
// Table2 / Hash4 / Hash6 entries and the bucket, keeping the candidate with
// the strictly highest score (8 bytes per byte covered minus the weight of
// its index or distance and length). Candidates are dropped as cheaply as
// possible: usability and check bits need no read at the source, the limit
// is compared with the best length before any byte, then the leading bytes
// and the byte at the best length are compared before a run is counted.
#include <algorithm>

#include "engine/GreedyParser.h"
#include "engine/LzEngine.h"
#include "engine/LzSymbols.h"
#include "engine/Models.h"

MatchCandidate LzEngine::FindGreedy(uint32_t p, uint32_t stepEnd, uint32_t remaining) {
  const uint8_t* const w = Window;
  const uint8_t* const at = w + p;
  const uint32_t windowSize = WindowSize;
  // A source from p up to the step end holds bytes the decoder lacks.
  //
  // The optimal parser (CollectMatches) checks its repeat sources on purpose
  // otherwise: it takes a source right at the step end, stops at the first
  // repeat that cannot reach the longest so far, and offers the short repeat
  // beside repeats of up to 15 bytes. Each parser's candidates fix the
  // archive bytes of its levels, so neither check may take the other's form.
  auto usable = [&](uint32_t s) { return (s < p || s > stepEnd) && s < windowSize; };
  const uint32_t maxLen = std::min(remaining, uint32_t(MaxMatchLength));

  // The next position is searched (lazy check) or entered next: start
  // loading its table lines, and this position's entries and the window
  // bytes they name, before the reps are examined.
  PrefetchSlots(p + 1, true);
  const SlotIndex slots = ComputeSlots(at, BucketDepth, BucketMask);
  const uint32_t entry2 = Table2[slots.Key2];
  const uint32_t entry4 = Hash4[slots.Key4];
  const uint32_t entry6 = Hash6[slots.Key6];
  uint32_t gathered[MaxBucketDepth];
  const uint32_t* const bucket = ReadBucket(slots.Bucket, gathered);
  __builtin_prefetch(w + (entry2 & EntryPosMask));
  __builtin_prefetch(w + (entry4 & EntryPosMask));
  __builtin_prefetch(w + (entry6 & EntryPosMask));

  MatchCandidate best = {TokenLiteral, 0, GreedyMatch.Distance, 0};
  uint32_t bestLen = 0;
  ShortRepSeen = 0;

  const uint16_t head2 = Load16(at);
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t s = RepSource(p, Reps[k], windowSize);
    if (!usable(s)) continue;
    uint32_t limit = std::min(maxLen, windowSize - s);
    if (limit < bestLen) continue;
    if (Load16(w + s) != head2 || w[s + bestLen] != at[bestLen]) continue;
    if (limit < 2) continue;
    uint32_t len = CommonLength(w + s, at, 2, limit);
    int32_t score = TokenScore(k, len);
    if (score > best.Score) {
      best = {TokenRep, len, k, score};
      bestLen = len;
    }
  }

  if (best.Kind == TokenLiteral) {
    uint32_t s = RepSource(p, Reps[0], windowSize);
    if (usable(s) && w[s] == at[0]) {
      best.Kind = TokenShortRep;
      best.Length = 1;
      best.Score = ShortRepScore;
      ShortRepSeen = 1;
      bestLen = 1;
    }
  }

  const uint32_t check = at[0] & 7;
  const uint32_t head3 = Load32(at) & 0xFFFFFF;
  // minExcess: a match must be longer than class + minExcess (2 for the
  // exact 2-byte table, 3 for the hashed ones).
  auto tryEntry = [&](uint32_t entry, uint32_t minExcess) __attribute__((always_inline)) {
    uint32_t s = entry & EntryPosMask;
    if (!usable(s) || (entry >> EntryCheckShift) != check) return;
    uint32_t limit = std::min(maxLen, windowSize - s);
    if (limit < bestLen) return;
    if ((Load32(w + s) & 0xFFFFFF) != head3 || w[s + bestLen] != at[bestLen]) return;
    uint32_t len = limit <= 2 ? 2 : CommonLength(w + s, at, 3, limit);
    uint32_t d = s < p ? p - s : p + windowSize - s;
    uint32_t distClass = DistClass(d);
    if (len <= distClass + minExcess) return;
    int32_t score = TokenScore(d, len);
    if (score > best.Score) {
      best = {TokenMatch, len, d, score};
      bestLen = len;
    }
  };
  for (uint32_t i = 0; i < BucketDepth; ++i) __builtin_prefetch(w + (bucket[i] & EntryPosMask));
  tryEntry(entry2, 2);
  tryEntry(entry4, 3);
  tryEntry(entry6, 3);
  for (uint32_t i = 0; i < BucketDepth; ++i) tryEntry(bucket[i], 3);

  GreedyMatch = best;
  return best;
}

void LzEngine::ParseGreedy(uint32_t n) {
  Models& model = *Model;
  StepEnd = Pos + n;
  uint32_t o = 0;
  uint32_t tokens = 0;
  while (o < n) {
    if ((++tokens & StopPollMask) == 0 && Stop.Requested()) [[unlikely]] return;
    MatchCandidate c = FindGreedy(Pos, StepEnd, n - o);
    uint32_t shortRep = ShortRepSeen;

    // Lazy check: the next position, searched before this one is entered,
    // may offer a clearly better token; then this byte goes alone.
    while (c.Kind == TokenMatch && o + 2 < n) {
      MatchCandidate next = FindGreedy(Pos + 1, StepEnd, n - o - 1);
      if (next.Score <= c.Score + LazyMargin) break;
      uint8_t byte = Window[Pos];
      if (shortRep)
        model.EncodeShortRep();
      else
        model.EncodeLiteral(byte);
      Insert();
      model.LiteralContext = uint32_t(byte) << 8;
      ++o;
      c = next;
      shortRep = ShortRepSeen;
    }

    switch (c.Kind) {
      case TokenLiteral:
      case TokenShortRep: {
        uint8_t byte = Window[Pos];
        if (c.Kind == TokenLiteral)
          model.EncodeLiteral(byte);
        else
          model.EncodeShortRep();
        Insert();
        model.LiteralContext = uint32_t(byte) << 8;
        ++o;
        break;
      }
      case TokenRep: {
        model.EncodeRep(c.Distance, c.Length - 2);
        RepsAfterRep(Reps, Reps, c.Distance);
        InsertRange(c.Length);
        model.LiteralContext = uint32_t(Window[Pos - 1]) << 8;
        o += c.Length;
        break;
      }
      default: {  // TokenMatch
        model.EncodeMatch(c.Distance, c.Length - 3);
        RepsAfterMatch(Reps, Reps, c.Distance);
        InsertRange(c.Length);
        model.LiteralContext = uint32_t(Window[Pos - 1]) << 8;
        o += c.Length;
        break;
      }
    }
  }
}
