/*
 * Runs the LZ stage in tests over in-memory streams: LzTestSession binds one Models record, one
 * range coder and the LZ coder for a single direction. LzCompress feeds input in blocks and
 * flushes, LzDecompress rewinds and decodes until enough bytes return, and TraceTokens replays
 * token decisions without rebuilding data.
 */
#include "support/LzTestSession.h"

#include <algorithm>
#include <cstring>

std::vector<uint8_t> LzStreams::Joined() const {
  std::vector<uint8_t> all = Stream(true);
  std::vector<uint8_t> bits = Stream(false);
  all.insert(all.end(), bits.begin(), bits.end());
  return all;
}

LzTestSession::LzTestSession(uint32_t mode, LzStreams* io, uint32_t window, uint32_t depth,
                             TestBuckets buckets)
    : Model(std::make_unique<Models>()), CodeBuf(ChunkSize), BitBuf(ChunkSize) {
  Model->Coder = &Coder;
  Lz.Model = Model.get();
  Coder.Io = io;
  Coder.Start(mode, CodeBuf.data(), BitBuf.data(), ChunkSize);
  Model->Alloc();
  // Init's status is kept in InitResult rather than checked, so a test can assert on it.
  InitResult = Lz.Init(window, mode, depth, buckets.TableSize, buckets.SparseSlots);
}

LzTestSession::~LzTestSession() { Lz.Free(); }

LzStreams LzCompress(const std::vector<uint8_t>& data, uint32_t window, uint32_t depth,
                     uint32_t parseMode, uint32_t blockSize, TestBuckets buckets, uint32_t rawLiterals) {
  LzStreams streams;
  {
    LzTestSession s(ModeCompress, &streams, window, depth, buckets);
    size_t done = 0;
    // A do-while, so empty input still encodes one zero-length block.
    do {
      uint32_t n = uint32_t(std::min<size_t>(blockSize, data.size() - done));
      s.Lz.EncodeBlock(data.data() + done, n, parseMode, rawLiterals);
      done += n;
    } while (done < data.size());
    s.Flush();
  }
  return streams;
}

int LzDecompress(LzStreams& streams, uint32_t window, size_t total, std::vector<uint8_t>& out) {
  streams.Rewind();
  out.clear();
  LzTestSession s(ModeDecompress, &streams, window);
  std::vector<uint8_t> block(0x800000);
  do {
    uint32_t n = 0;
    int r = s.Lz.DecodeBlock(block.data(), n, uint32_t(block.size()));
    // A nonzero status from DecodeBlock ends decoding at once; out then holds only the blocks
    // before it.
    if (r != 0) return r;
    out.insert(out.end(), block.begin(), block.begin() + n);
  } while (out.size() < total);
  return 0;
}

std::vector<LzToken> TraceTokens(LzStreams& streams, uint32_t positions) {
  streams.Rewind();
  LzTestSession s(ModeDecompress, &streams, 0);
  Models& m = *s.Model;
  m.RawLiterals = 1;  // the encoder sent them raw (see the header)
  std::vector<LzToken> tokens;
  uint32_t covered = 0;
  while (covered < positions) {
    // Three flags per state choose the token: 0 is a literal; 1 then 1 a match; 1, 0, 1 a short
    // rep; 1, 0, 0 a rep. The lengths add back minimums of 3 and 2.
    Probability* probs = m.TokenProbs + 3 * m.State;
    LzToken t{};
    if (s.Coder.DecodeBit(&probs[0]) == 0) {
      m.DecodeLiteral();
      t = {TokenLiteral, 1, 0};
    } else if (s.Coder.DecodeBit(&probs[1]) == 1) {
      uint32_t d, len;
      m.DecodeMatch(&d, &len);
      t = {TokenMatch, len + 3, d};
    } else if (s.Coder.DecodeBit(&probs[2]) == 1) {
      // A short rep has no further bits, so only the state is advanced here.
      m.State = NextStateTable[TokenShortRep][m.State];
      t = {TokenShortRep, 1, 0};
    } else {
      uint32_t k, len;
      m.DecodeRep(&k, &len);
      t = {TokenRep, len + 2, k};
    }
    tokens.push_back(t);
    // covered counts positions, so the list may end with a token that reaches past positions.
    covered += t.Length;
  }
  return tokens;
}
