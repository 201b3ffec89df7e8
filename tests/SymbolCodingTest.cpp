// VLZ symbol coding: which cells each token touches, the state machine, the
// slot tables and their raw extra bits, and a long mixed round trip through a
// real file with small chunks.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Errors.h"
#include "engine/FileDirectIO.h"
#include "engine/Models.h"
#include "support/MemoryIO.h"
#include "support/TempFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One coding side: its own buffers, coder and models over a shared store.
struct Side {
  explicit Side(IOProcedures* io, uint32_t size = 4096) : CodeBuf(size), BitBuf(size), Size(size) {
    Coder.Io = io;
    M->Coder = &Coder;
    M->Alloc();
    M->Reset();
  }
  void Start(uint32_t mode) {
    Coder.Start(mode, CodeBuf.data(), BitBuf.data(), Size);
    M->State = 0;
    M->LiteralContext = 0;
  }
  // Reads the decision bits as the LZ block decoder does.
  TokenKind DecodeKind() {
    Probability* t = &M->TokenProbs[3 * M->State];
    if (!Coder.DecodeBit(&t[0])) return TokenLiteral;
    if (Coder.DecodeBit(&t[1])) return TokenMatch;
    if (Coder.DecodeBit(&t[2])) {
      M->State = NextStateTable[TokenShortRep][M->State];
      return TokenShortRep;
    }
    return TokenRep;
  }

  Bytes CodeBuf, BitBuf;
  uint32_t Size;
  RangeCoder Coder;
  std::unique_ptr<Models> M = std::make_unique<Models>();
};

// Every changed cell of the LZ tables, named like "Lit[160]-" (- for a cell
// that moved down, i.e. coded a 0; + for a 1).
std::vector<std::string> ChangedCells(const Models& before, const Models& after,
                                      const std::vector<Probability>& litBefore) {
  std::vector<std::string> out;
  auto scan = [&](const char* name, const Probability* a, const Probability* b, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (a[i] != b[i]) out.push_back(std::string(name) + "[" + std::to_string(i) + "]" + (b[i] > a[i] ? "+" : "-"));
  };
  scan("Tok", before.TokenProbs, after.TokenProbs, 48);
  scan("Lit", litBefore.data(), after.LiteralProbs, LiteralCellCount);
  scan("Rep", &before.RepIndexProbs[0][0], &after.RepIndexProbs[0][0], StateCount * 4);
  scan("Dist", before.DistSlotProbs, after.DistSlotProbs, DistSlotCount);
  scan("Len", &before.LenSlotProbs[0][0], &after.LenSlotProbs[0][0], 5 * LenSlotCount);
  return out;
}

// Encodes one token on a fresh session in the given state and reports the
// cells it changed and the BitStream it produced (as a '0'/'1' string, flush
// padding removed by the caller's expectation).
struct TokenTrace {
  std::vector<std::string> Cells;
  std::string RawBits;
  uint32_t StateAfter;
};

template <class Fn>
TokenTrace Trace(uint32_t state, Fn encode) {
  MemoryIO io;
  Side side(&io);
  side.Start(ModeCompress);
  side.M->State = state;
  auto before = std::make_unique<Models>();
  memcpy(before->TokenProbs, side.M->TokenProbs, sizeof before->TokenProbs);
  memcpy(before->RepIndexProbs, side.M->RepIndexProbs, sizeof before->RepIndexProbs);
  memcpy(before->DistSlotProbs, side.M->DistSlotProbs, sizeof before->DistSlotProbs);
  memcpy(before->LenSlotProbs, side.M->LenSlotProbs, sizeof before->LenSlotProbs);
  std::vector<Probability> lit(side.M->LiteralProbs, side.M->LiteralProbs + LiteralCellCount);
  uint32_t bitsBefore = side.Coder.BitFill * 8 + side.Coder.BitCount;
  encode(*side.M);
  uint32_t rawCount = side.Coder.BitFill * 8 + side.Coder.BitCount - bitsBefore;
  TokenTrace trace{ChangedCells(*before, *side.M, lit), "", side.M->State};
  side.Coder.Flush();
  Bytes bits = io.Stream(false);
  for (uint32_t i = 0; i < rawCount; i++) trace.RawBits += char('0' + ((bits[i / 8] >> (7 - i % 8)) & 1));
  return trace;
}

std::vector<std::string> TreePath(const char* name, uint32_t base, uint32_t bits, uint32_t value) {
  std::vector<std::string> out;
  uint32_t node = 1;
  for (int i = int(bits) - 1; i >= 0; i--) {
    uint32_t bit = (value >> i) & 1;
    out.push_back(std::string(name) + "[" + std::to_string(base + node) + "]" + (bit ? "+" : "-"));
    node = 2 * node + bit;
  }
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return Sorted(out);
}

TEST(SymbolCodingTest, SlotTablesMatchTheirDefinitions) {
  // Every boundary of every distance slot.
  for (uint32_t s = 0; s < DistSlotCount; s++) {
    for (uint32_t d : {DistBaseTable[s], DistBaseTable[s] + 1, DistBaseTable[s + 1] - 1}) {
      if (d >= DistBaseTable[s + 1]) continue;
      ASSERT_EQ(DistSlot(d), s) << d;
    }
  }
  // Every length value.
  uint32_t slot = 0;
  for (uint32_t v = 0; v < MaxMatchLength; v++) {
    while (LenBaseTable[slot + 1] <= v) slot++;
    ASSERT_EQ(LenSlot(v), slot) << v;
  }
  const uint32_t lenBases[] = {22, 24, 26, 28, 30, 32, 34, 38, 42, 46, 50, 54, 62, 70, 78, 86, 102, 118, 134, 166,
                               198, 262, 326, 454, 582, 838, 1094, 1606, 2118, 3142, 4166, 6214, 8262, 12358,
                               16454, 24646, 32838, 49222, 65606, 98374, 131142, 196678, 262214};
  for (uint32_t s = 0; s < 22; s++) EXPECT_EQ(LenBaseTable[s], s);
  for (uint32_t i = 0; i < std::size(lenBases); i++) EXPECT_EQ(LenBaseTable[22 + i], lenBases[i]) << i;
}

TEST(SymbolCodingTest, FreshLiteralWalksItsContextTreeAndStaysInState0) {
  TokenTrace t = Trace(0, [](Models& m) { m.EncodeLiteral(0x41); });
  EXPECT_EQ(Sorted(t.Cells), Join({{"Tok[0]-"}, TreePath("Lit", 0, 8, 0x41)}));
  EXPECT_EQ(Sorted(t.Cells), Sorted({"Tok[0]-", "Lit[1]-", "Lit[2]+", "Lit[5]-", "Lit[10]-", "Lit[20]-",
                                     "Lit[40]-", "Lit[80]-", "Lit[160]+"}));
  EXPECT_EQ(t.StateAfter, 0u);
  EXPECT_EQ(t.RawBits, "");

  // The previous byte owns the tree.
  TokenTrace c = Trace(3, [](Models& m) {
    m.LiteralContext = 0x7F00;
    m.EncodeLiteral(0xFF);
  });
  EXPECT_EQ(Sorted(c.Cells), Join({{"Tok[9]-"}, TreePath("Lit", 0x7F00, 8, 0xFF)}));
  EXPECT_EQ(c.StateAfter, 0u);
}

TEST(SymbolCodingTest, RawLiteralCodesItsDecisionBitAndEightRawBits) {
  TokenTrace t = Trace(7, [](Models& m) {
    m.RawLiterals = 1;
    m.EncodeLiteral(0xB4);
  });
  EXPECT_EQ(t.Cells, std::vector<std::string>{"Tok[21]-"});
  EXPECT_EQ(t.RawBits, "10110100");
  EXPECT_EQ(t.StateAfter, 4u);
}

TEST(SymbolCodingTest, TokensWalkTheStateMachine) {
  MemoryIO io;
  Side side(&io);
  side.Start(ModeCompress);
  Models& m = *side.M;
  std::vector<uint32_t> states;
  auto literal = [&] { m.EncodeLiteral('a'); states.push_back(m.State); };
  m.EncodeMatch(100, 0);
  states.push_back(m.State);
  literal();
  literal();
  m.EncodeRep(0, 0);
  states.push_back(m.State);
  m.EncodeShortRep();
  states.push_back(m.State);
  literal();
  literal();
  literal();
  EXPECT_EQ(states, (std::vector<uint32_t>{7, 4, 1, 8, 11, 5, 2, 0}));
}

// Shortest match of each distance class (length value 0: length slot 0 in
// row 1 + class) and the distance's slot and raw extra bits.
TEST(SymbolCodingTest, MatchDistancesPickTheirSlotExtraBitsAndLengthRow) {
  struct Case {
    uint32_t distance, slot;
    std::string extra;
    uint32_t cls;
  } cases[] = {
      {1, 1, "", 0},
      {16, 16, "0", 0},
      {17, 16, "1", 0},
      {255, 47, "1111", 0},
      {256, 48, "00000", 1},
      {16384, 96, std::string(11, '0'), 2},
      {524288, 136, std::string(16, '0'), 3},
      {1048576, 144, std::string(17, '0'), 3},
      {(1u << 29) - 1, 255, std::string(23, '1'), 3},
  };
  for (const Case& c : cases) {
    TokenTrace t = Trace(0, [&](Models& m) { m.EncodeMatch(c.distance, c.cls); });  // length 3 + class
    EXPECT_EQ(Sorted(t.Cells), Join({{"Tok[0]+", "Tok[1]+"},
                                     TreePath("Dist", 0, 8, c.slot),
                                     TreePath("Len", (1 + c.cls) * LenSlotCount, 6, 0)}))
        << c.distance;
    EXPECT_EQ(t.RawBits, c.extra) << c.distance;
    EXPECT_EQ(t.StateAfter, 7u);
  }
}

// Repeat lengths: slot in row 0 and raw extra bits; the index is a 2-bit tree
// in the state's row.
TEST(SymbolCodingTest, RepeatLengthsAndIndexUseTheirCells) {
  struct Case {
    uint32_t length, slot;
    std::string extra;
  } cases[] = {
      {2, 0, ""},
      {23, 21, ""},
      {24, 22, "0"},
      {25, 22, "1"},
      {MaxMatchLength + 1, 63, std::string(16, '1')},
  };
  for (const Case& c : cases) {
    TokenTrace t = Trace(5, [&](Models& m) { m.EncodeRep(2, c.length - 2); });
    EXPECT_EQ(Sorted(t.Cells), Join({{"Tok[15]+", "Tok[16]-", "Tok[17]-", "Rep[21]+", "Rep[23]-"},
                                     TreePath("Len", 0, 6, c.slot)}))
        << c.length;
    EXPECT_EQ(t.RawBits, c.extra) << c.length;
    EXPECT_EQ(t.StateAfter, 8u);
  }
  TokenTrace s = Trace(10, [](Models& m) { m.EncodeShortRep(); });
  EXPECT_EQ(Sorted(s.Cells), Sorted({"Tok[30]+", "Tok[31]-", "Tok[32]+"}));
  EXPECT_EQ(s.StateAfter, 11u);
}

TEST(SymbolCodingTest, DecodersReadNoRawBitsForSlotsWithoutExtraBits) {
  MemoryIO io;
  Side enc(&io);
  enc.Start(ModeCompress);
  enc.M->EncodeMatch(5, 0);
  enc.M->EncodeRep(1, 10);
  enc.Coder.PutBits(0x5A, 8);
  enc.Coder.Flush();
  Side dec(&io);
  dec.Start(ModeDecompress);
  uint32_t a, b;
  ASSERT_EQ(dec.DecodeKind(), TokenMatch);
  dec.M->DecodeMatch(&a, &b);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 0u);
  ASSERT_EQ(dec.DecodeKind(), TokenRep);
  dec.M->DecodeRep(&a, &b);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 10u);
  EXPECT_EQ(dec.Coder.GetBits(8), 0x5Au);  // the raw field is still first in the BitStream
}

// About a million mixed tokens, raw fields and literal-mode switches through
// a real file with 4096-byte chunks, so hundreds of chunks of both streams
// interleave. Decoding restores every token, every cell, the state, the
// repeat list and the literal context.
TEST(SymbolCodingTest, MillionTokenRoundTripThroughAFile) {
  TempFile file;
  const int fd = file.Fd();
  ASSERT_GE(fd, 0);
  FileDirectIO io;
  io.Init();
  io.SetFd(fd);
  io.SetChunkLength(4096);
  io.Seek(0);

  struct Token {
    uint32_t kind, a, b;  // literal: byte; match: distance, length-3; rep: index, length-2; raw: value, width
  };
  constexpr uint32_t TokenRaw = 4, TokenRawMode = 5;
  std::vector<Token> tokens;
  std::mt19937 engine(12345);
  auto rng = [&] { return uint32_t(engine()); };
  auto pickDistance = [&] {
    uint32_t bits = 1 + rng() % 29;  // spread over every slot range
    uint32_t d = (rng() & ((1u << bits) - 1)) | (1u << (bits - 1));
    return std::min(d, (1u << 29) - 1);
  };
  auto pickLength = [&] {
    uint32_t r = rng() % 100;
    if (r < 80) return rng() % 30;
    if (r < 98) return rng() % 4000;
    return rng() % (MaxMatchLength - 6);
  };
  for (uint32_t i = 0; i < 1000000; i++) {
    uint32_t r = rng() % 100;
    if (r < 50) tokens.push_back({TokenLiteral, "etaoin shrdlu"[rng() % 13] ^ (rng() % 8 == 0 ? rng() & 0xFF : 0), 0});
    else if (r < 75) {
      uint32_t d = pickDistance();
      tokens.push_back({TokenMatch, d, DistClass(d) + pickLength()});
    } else if (r < 90) tokens.push_back({TokenRep, rng() % 4, pickLength()});
    else if (r < 98) tokens.push_back({TokenShortRep, 0, 0});
    else if (r < 99) {
      uint32_t width = 1 + rng() % 32;
      tokens.push_back({TokenRaw, uint32_t(rng() >> (32 - width)), width});
    } else tokens.push_back({TokenRawMode, rng() % 4 == 0, 0});
  }

  // The callers' bookkeeping: repeat list, literal context and flag.
  struct Caller {
    Models& M;
    uint32_t Reps[4] = {};
    void Apply(const Token& t) {
      if (t.kind == TokenLiteral) M.LiteralContext = t.a << 8;
      if (t.kind == TokenMatch) {
        std::copy_backward(Reps, Reps + 3, Reps + 4);
        Reps[0] = t.a;
      }
      if (t.kind == TokenRep) {
        uint32_t d = Reps[t.a];
        std::copy_backward(Reps, Reps + t.a, Reps + t.a + 1);
        Reps[0] = d;
      }
      if (t.kind == TokenMatch || t.kind == TokenRep || t.kind == TokenShortRep)
        M.LiteralContext = (Reps[0] & 0xFF) << 8;  // stands in for the last byte copied
      if (t.kind == TokenRawMode) M.RawLiterals = t.a;
    }
  };

  Side enc(&io);
  enc.Start(ModeCompress);
  Caller encCaller{*enc.M};
  for (const Token& t : tokens) {
    switch (t.kind) {
      case TokenLiteral: enc.M->EncodeLiteral(t.a); break;
      case TokenMatch: enc.M->EncodeMatch(t.a, t.b); break;
      case TokenRep: enc.M->EncodeRep(t.a, t.b); break;
      case TokenShortRep: enc.M->EncodeShortRep(); break;
      case TokenRaw: enc.M->PutBitsLong(t.a, t.b); break;
      default: break;
    }
    encCaller.Apply(t);
  }
  enc.Coder.Flush();
  const uint32_t encContext = enc.M->LiteralContext;
  const uint64_t fileSize = uint64_t(lseek(fd, 0, SEEK_END));
  EXPECT_GT(fileSize, 300u * 4096);

  io.Seek(0);
  Side dec(&io);
  dec.Start(ModeDecompress);
  Caller decCaller{*dec.M};
  for (size_t i = 0; i < tokens.size(); i++) {
    const Token& t = tokens[i];
    Token got{t.kind, 0, 0};
    if (t.kind == TokenRaw) got.a = dec.M->GetBitsLong(t.b), got.b = t.b;
    else if (t.kind == TokenRawMode) got = t;
    else {
      got.kind = dec.DecodeKind();
      if (got.kind == TokenLiteral) got.a = dec.M->DecodeLiteral();
      if (got.kind == TokenMatch) dec.M->DecodeMatch(&got.a, &got.b);
      if (got.kind == TokenRep) dec.M->DecodeRep(&got.a, &got.b);
    }
    ASSERT_TRUE(got.kind == t.kind && got.a == t.a && got.b == t.b) << "token " << i;
    decCaller.Apply(got);
  }
  EXPECT_EQ(dec.M->State, enc.M->State);
  EXPECT_EQ(dec.M->LiteralContext, encContext);
  EXPECT_TRUE(std::equal(decCaller.Reps, decCaller.Reps + 4, encCaller.Reps));
  EXPECT_EQ(memcmp(dec.M->TokenProbs, enc.M->TokenProbs, sizeof enc.M->TokenProbs), 0);
  EXPECT_EQ(memcmp(dec.M->LiteralProbs, enc.M->LiteralProbs, LiteralCellCount * sizeof(Probability)), 0);
  EXPECT_EQ(memcmp(dec.M->RepIndexProbs, enc.M->RepIndexProbs, sizeof enc.M->RepIndexProbs), 0);
  EXPECT_EQ(memcmp(dec.M->DistSlotProbs, enc.M->DistSlotProbs, sizeof enc.M->DistSlotProbs), 0);
  EXPECT_EQ(memcmp(dec.M->LenSlotProbs, enc.M->LenSlotProbs, sizeof enc.M->LenSlotProbs), 0);
  // Neither reader went past the session's last chunks.
  EXPECT_LE(std::max(io.CodePos, io.BitPos), fileSize);
}

// The literal model's allocation is the one failure the program does not
// survive: it prints "No memory " and exits 1. The child process caps its
// address space at what it already uses, so the allocation must fail.
// A session that cannot have its literal model must say so, so that an add
// can put the archive back; it must not end the process.
TEST(SymbolCodingTest, AllocWithoutMemoryIsAResult) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto capAndAlloc = [] {
    auto m = std::make_unique<Models>();
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    setrlimit(RLIMIT_AS, &limit);
    exit(m->Alloc() == ErrNoMemory && m->LiteralProbs == nullptr ? 3 : 0);
  };
  EXPECT_EXIT(capAndAlloc(), ::testing::ExitedWithCode(3), "");
#endif
}

}  // namespace
