// Price-driven parse of one window step (parse modes 1 to 4).
//
// Every position of the step is a node of a graph whose edges are the tokens
// that could be coded there: a literal to the next node, and one edge per
// candidate that CollectMatches lists (rep matches, the short rep, matches
// from the match finder), each edge as long as its candidate. An edge costs
// what its token would cost in the node's LZ state with the models as they
// stand, in 1/128 bit. Nodes are evaluated in position order and every edge
// points forward, so a node's price is final once the scan reaches it; the
// scan relaxes its outgoing edges and moves on.
//
// The search does not run over the whole step at once. Whenever the furthest
// node reached lies more than CommitDistance past the last commit point, the
// cheapest path up to that node is coded (EmitPath) and the search restarts
// there with the models, state and rep distances the coded tokens left. This
// keeps prices current and the backtrack short. After a candidate longer
// than the mode's threshold, only a few more positions are evaluated; the
// rest of the candidate's span is merely entered into the match finder.
//
// Only one edge per candidate is tried (its full length), and a candidate is
// listed only when it is longer than every one before it at that position:
// the lists stay short, so the scan is linear in the step length.
#include "engine/OptimalParser.h"

#include <cstdlib>
#include <cstring>

#include "engine/BitPrices.h"
#include "engine/LzEngine.h"
#include "engine/LzSymbols.h"
#include "engine/Models.h"

namespace {

// Price of a node no path has reached yet. Stretch prices stay far below it
// (a commit comes at the latest ~2048 positions after the last one).
constexpr uint32_t NoPath = 0x0FFFFFFF;
// A commit is due once the furthest reached node lies this far past the last
// commit point.
constexpr uint32_t CommitDistance = 2048;
// A copy edge must beat a node's current path by more than an eighth of a bit
// to replace it, so near-ties go to the path found first (usually literals,
// which keep the rep list and state as they were).
constexpr uint32_t CopyEdgeMargin = 16;
// Candidate codes: 0..3 rep index, 4 short rep, 4 + d a match of distance d.
constexpr uint32_t ShortRepCode = 4;
constexpr uint32_t MatchCodeBase = 4;

}  // namespace

uint32_t LzEngine::CollectMatches(uint32_t l) {
  ParseNode& node = Nodes[l];
  const uint32_t p = Pos;
  const uint32_t stepEnd = StepEnd;
  const uint32_t windowSize = WindowSize;
  const uint8_t* const window = Window;
  const uint8_t* const cur = window + p;
  const uint32_t room = stepEnd - p;  // no token passes the step end
  ParseCandidate* out = Candidates + CandidateCount;
  ParseCandidate* const first = out;
  uint32_t best = 0;  // R: length of the last (longest) candidate listed

  // A source is usable when the decoder already holds it: before p, or at or
  // after the step end (older data still in the circular window).
  auto usable = [&](uint32_t s) { return s < p || s >= stepEnd; };

  // 1. Reps.
  for (uint32_t j = 0; j < 4; ++j) {
    const uint32_t s = RepSource(p, node.Reps[j], windowSize);
    // A distance of 0 (the start value of the rep list) would point past the
    // window's spare bytes: never a source.
    if (!usable(s) || s > windowSize) continue;
    const uint32_t limit = room < windowSize - s ? room : windowSize - s;
    if (limit < best) break;
    const uint8_t* src = window + s;
    if (src[best] != cur[best] || src[0] != cur[0] || src[1] != cur[1] || limit < 2) continue;
    const uint32_t len = CommonLength(cur, src, 2, limit);
    if (len > best) {
      out->Code = j;
      out->Length = static_cast<uint16_t>(len);
      ++out;
      best = len;
    }
  }

  // 2. Short rep: a one-byte copy from rep0, only while no long rep exists.
  {
    const uint32_t s = RepSource(p, node.Reps[0], windowSize);
    if (usable(s) && s < windowSize && best <= 15 && window[s] == cur[0]) {
      out->Code = ShortRepCode;
      out->Length = 1;
      ++out;
    }
  }

  // 3 and 4. The match finder's slots for p, in the order Insert fills them.
  const uint32_t check = cur[0] & 7;
  const SlotIndex slots = ComputeSlots(cur, BucketDepth, BucketMask);
  const uint32_t heads[3] = {Table2[slots.Key2], Hash4[slots.Key4], Hash6[slots.Key6]};
  {
    // The big tables miss the cache on nearly every look-up; fetching the
    // next position's slots now overlaps that wait with this position's
    // pricing. (The key read stays inside the spare bytes: p + 1 <= W.)
    const SlotIndex next = ComputeSlots(cur + 1, BucketDepth, BucketMask);
    __builtin_prefetch(Hash4 + next.Key4);
    __builtin_prefetch(Hash6 + next.Key6);
    PrefetchBucket<0>(next.Bucket);
  }

  // Returns false when the bucket scan must end (a usable entry that cannot
  // reach the current length).
  auto consider = [&](uint32_t entry, bool inBucket) __attribute__((always_inline)) -> bool {
    const uint32_t s = entry & EntryPosMask;
    if (!usable(s) || s >= windowSize || (entry >> EntryCheckShift) != check) return true;
    const uint32_t limit = room < windowSize - s ? room : windowSize - s;
    if (limit < best) return !inBucket;
    const uint8_t* src = window + s;
    if (src[best] != cur[best] || src[0] != cur[0] || src[1] != cur[1] || src[2] != cur[2]) return true;
    const uint32_t len = limit <= 2 ? 2 : CommonLength(cur, src, 3, limit);
    const uint32_t d = s < p ? p - s : p + windowSize - s;
    if (len > DistClass(d) + 2 && len > best) {
      out->Code = d + MatchCodeBase;
      out->Length = static_cast<uint16_t>(len);
      ++out;
      best = len;
    }
    return true;
  };

  for (uint32_t k = 0; k < 3; ++k) consider(heads[k], false);
  uint32_t gathered[MaxBucketDepth];
  const uint32_t* bucket = ReadBucket(slots.Bucket, gathered);
  for (uint32_t k = 0, depth = BucketDepth; k < depth; ++k) {
    if (!consider(bucket[k], true)) break;
  }

  const uint32_t listed = static_cast<uint32_t>(out - first);
  node.FirstCandidate = CandidateCount;
  node.CandidateCount = static_cast<uint16_t>(listed);
  CandidateCount += listed;
  return best;
}

void LzEngine::ParseOptimal(uint32_t length, uint32_t threshold, uint32_t evaluations, uint32_t flush) {
  const uint32_t n = length;
  const uint32_t start = Pos;
  StepEnd = start + n;
  CandidateCount = 0;
  ParseNode* const nodes = Nodes;
  for (uint32_t i = 0; i <= n; ++i) nodes[i].Price = NoPath;

  Models& model = *Model;
  const uint8_t* const window = Window;
  auto restartAt = [&](uint32_t i) {
    nodes[i].Price = 0;
    nodes[i].State = model.State;
    std::memcpy(nodes[i].Reps, Reps, sizeof Reps);
  };
  restartAt(0);

  uint32_t l = 0, committed = 0, reach = 0, countdown = 0, target = 0;
  uint32_t visited = 0;
  while (l < n) {
    if ((++visited & StopPollMask) == 0 && Stop.Requested()) [[unlikely]] return;
    const uint32_t p = start + l;
    const uint32_t best = CollectMatches(l);
    const uint32_t end = l + (best > 1 ? best : 1);  // furthest node this position reaches
    const ParseNode& node = nodes[l];
    const uint32_t state = node.State;
    const uint32_t base = node.Price;

    // Literal edge: replaces on any saving.
    {
      const uint32_t context = p != 0 ? static_cast<uint32_t>(window[p - 1]) << 8 : 0;
      const uint32_t price = base + model.PriceLiteral(state, context, window[p]);
      ParseNode& next = nodes[l + 1];
      if (price < next.Price) {
        next.Edge = 0;
        next.Back = static_cast<uint16_t>(l);
        next.Price = price;
        next.State = NextStateTable[TokenLiteral][state];
        std::memcpy(next.Reps, node.Reps, sizeof next.Reps);
      }
    }

    // Copy edges, in list order.
    const ParseCandidate* cand = Candidates + node.FirstCandidate;
    for (uint32_t i = 1, count = node.CandidateCount; i <= count; ++i, ++cand) {
      const uint32_t code = cand->Code;
      const uint32_t len = cand->Length;
      uint32_t price;
      if (code < ShortRepCode) {
        price = PriceRep(model, state, code, len - 1);
      } else if (code == ShortRepCode) {
        price = model.PriceShortRep(state);
      } else {
        price = PriceMatch(model, state, code - MatchCodeBase, len - 2);
      }
      price += base;
      ParseNode& to = nodes[l + len];
      if (price + CopyEdgeMargin >= to.Price) continue;
      to.Edge = static_cast<uint8_t>(i);
      to.Back = static_cast<uint16_t>(l);
      to.EdgeLength = len;
      to.Price = price;
      if (code < ShortRepCode) {
        to.State = NextStateTable[TokenRep][state];
        RepsAfterRep(node.Reps, to.Reps, code);
      } else if (code == ShortRepCode) {
        to.State = NextStateTable[TokenShortRep][state];
        std::memcpy(to.Reps, node.Reps, sizeof to.Reps);
      } else {
        to.State = NextStateTable[TokenMatch][state];
        RepsAfterMatch(node.Reps, to.Reps, code - MatchCodeBase);
      }
    }

    // A long candidate: evaluate `evaluations` positions from here, then
    // only enter the rest of its span into the match finder.
    if (best > threshold && countdown == 0) {
      target = l + best;
      countdown = evaluations;
    }
    if (countdown == 0) {
      Insert();
      ++l;
    } else if (--countdown > 0) {
      Insert();
      ++l;
    } else {
      InsertRange(target - l);
      l = target;
    }

    if (end > reach) reach = end;

    if (reach - committed > CommitDistance || best > flush) {
      if (reach > l) InsertRange(reach - l);
      EmitPath(start, committed, reach);
      l = reach;
      committed = reach;
      countdown = 0;
      restartAt(reach);
    }
  }
  EmitPath(start, committed, n);
}

void LzEngine::EmitPath(uint32_t start, uint32_t from, uint32_t to) {
  ParseNode* const nodes = Nodes;
  // Backtrack: turn the Back/Edge links of the cheapest path into forward
  // Next/NextLength links.
  for (uint32_t i = to; i > from;) {
    const uint32_t j = nodes[i].Back;
    nodes[j].Next = nodes[i].Edge;
    nodes[j].NextLength = nodes[i].EdgeLength;
    i = j;
  }

  Models& model = *Model;
  const uint8_t* const window = Window;
  for (uint32_t i = from; i < to;) {
    const ParseNode& node = nodes[i];
    if (node.Next == 0) {
      const uint32_t byte = window[start + i];
      model.EncodeLiteral(byte);
      model.LiteralContext = byte << 8;
      ++i;
      continue;
    }
    const ParseCandidate& cand = Candidates[node.FirstCandidate + node.Next - 1];
    const uint32_t len = node.NextLength;
    const uint32_t code = cand.Code;
    if (code < ShortRepCode) {
      model.EncodeRep(code, len - 2);
      RepsAfterRep(Reps, Reps, code);
      i += len;
      model.LiteralContext = static_cast<uint32_t>(window[start + i - 1]) << 8;
    } else if (code == ShortRepCode) {
      model.EncodeShortRep();
      model.LiteralContext = static_cast<uint32_t>(window[start + i]) << 8;
      ++i;
    } else {
      const uint32_t d = code - MatchCodeBase;
      model.EncodeMatch(d, len - 3);
      RepsAfterMatch(Reps, Reps, d);
      i += len;
      model.LiteralContext = static_cast<uint32_t>(window[start + i - 1]) << 8;
    }
  }
}

bool LzEngine::AllocParseArrays() {
  // Zero-filled so that a field a step leaves unwritten (the length of a
  // literal edge) holds a fixed value rather than leftover heap contents.
  Nodes = static_cast<ParseNode*>(std::calloc(ParseNodeCount, sizeof(ParseNode)));
  Candidates = static_cast<ParseCandidate*>(
      std::malloc(sizeof(ParseCandidate) * size_t(CandidateCapacity(BucketDepth))));
  if (Nodes != nullptr && Candidates != nullptr) return true;
  FreeParseArrays();
  return false;
}

void LzEngine::FreeParseArrays() {
  std::free(Nodes);
  std::free(Candidates);
  Nodes = nullptr;
  Candidates = nullptr;
}
