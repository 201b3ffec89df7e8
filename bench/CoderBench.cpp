// Throughput of the bit coder and the literal model on real files found on
// this machine: executables from /usr/bin and text from /usr/share.
//   range coder: every bit of the data through an order-0 bit tree (Mbit/s)
//   literal model: every byte as an order-1 literal token (MB/s)
// Each figure is the best of several runs; decoded output is checked.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Models.h"

#include "BenchFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Chunks kept in memory in hand-over order, replayed per stream.
class MemoryChunks : public IOProcedures {
 public:
  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override { Next(true, &codeNext_, buf, len); }
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override { chunks_.push_back({true, {data, data + len}}); }
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override { Next(false, &bitNext_, buf, len); }
  void WriteBitChunk(const uint8_t* data, uint32_t len) override { chunks_.push_back({false, {data, data + len}}); }
  void Clear() { chunks_.clear(), Rewind(); }
  void Rewind() { codeNext_ = bitNext_ = 0; }
  size_t Size() const {
    size_t n = 0;
    for (const auto& c : chunks_) n += c.second.size();
    return n;
  }

 private:
  void Next(bool code, size_t* next, uint8_t* buf, uint32_t* len) {
    while (*next < chunks_.size() && chunks_[*next].first != code) ++*next;
    if (*next == chunks_.size()) return void(*len = 0);
    const Bytes& b = chunks_[(*next)++].second;
    memcpy(buf, b.data(), b.size());
    *len = uint32_t(b.size());
  }
  std::vector<std::pair<bool, Bytes>> chunks_;
  size_t codeNext_ = 0, bitNext_ = 0;
};

template <class Fn>
double BestSeconds(Fn fn, int runs = 5) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

constexpr uint32_t ChunkSize = 0x40000;

struct Bench {
  MemoryChunks Io;
  Bytes CodeBuf = Bytes(ChunkSize), BitBuf = Bytes(ChunkSize);
  RangeCoder Coder;
  std::unique_ptr<Models> M = std::make_unique<Models>();
  Bench() {
    Coder.Io = &Io;
    M->Coder = &Coder;
    M->Alloc();
  }
  void Start(uint32_t mode) {
    if (mode == ModeCompress) Io.Clear();
    else Io.Rewind();
    M->Reset();
    Coder.Start(mode, CodeBuf.data(), BitBuf.data(), ChunkSize);
  }
};

void Run(const char* label, const Bytes& data) {
  Bench b;
  const double mbytes = double(data.size()) / 1e6;
  Bytes out(data.size());
  bool ok = true;

  // Bare coder: each byte as an 8-bit tree over 255 cells.
  Probability tree[256];
  double encBits = BestSeconds([&] {
    b.Start(ModeCompress);
    std::fill(tree, tree + 256, ProbInit);
    for (uint8_t byte : data) EncodeTree<8>(b.Coder, tree, byte);
    b.Coder.Flush();
  });
  size_t order0 = b.Io.Size();
  double decBits = BestSeconds([&] {
    b.Start(ModeDecompress);
    std::fill(tree, tree + 256, ProbInit);
    for (uint8_t& byte : out) byte = uint8_t(DecodeTree<8>(b.Coder, tree));
  });
  ok &= out == data;

  // Literal model: decision bit plus order-1 tree per byte.
  double encLit = BestSeconds([&] {
    b.Start(ModeCompress);
    for (uint8_t byte : data) {
      b.M->EncodeLiteral(byte);
      b.M->LiteralContext = uint32_t(byte) << 8;
    }
    b.Coder.Flush();
  });
  size_t order1 = b.Io.Size();
  double decLit = BestSeconds([&] {
    b.Start(ModeDecompress);
    for (uint8_t& byte : out) {
      b.Coder.DecodeBit(&b.M->TokenProbs[3 * b.M->State]);
      byte = uint8_t(b.M->DecodeLiteral());
      b.M->LiteralContext = uint32_t(byte) << 8;
    }
  });
  ok &= out == data;

  printf("%-9s %6.2f MB | range coder  enc %7.1f Mbit/s  dec %7.1f Mbit/s  (order-0 %5.1f%%)\n", label, mbytes,
         8 * mbytes / encBits, 8 * mbytes / decBits, 100.0 * double(order0) / double(data.size()));
  printf("%-9s %6s    | literal model enc %6.1f MB/s    dec %6.1f MB/s    (order-1 %5.1f%%)%s\n", "", "",
         mbytes / encLit, mbytes / decLit, 100.0 * double(order1) / double(data.size()),
         ok ? "" : "  DECODE MISMATCH");
}

}  // namespace

int main() {
  Bytes binaries, text;
  Gather("/usr/bin", binaries, 4 << 20);
  for (const char* dir : {"/usr/share/common-licenses", "/usr/share/perl", "/usr/share/perl5"})
    Gather(dir, text, 4 << 20);
  if (binaries.empty() && text.empty()) {
    puts("no input files found under /usr/bin or /usr/share");
    return 1;
  }
  if (!binaries.empty()) Run("/usr/bin", binaries);
  if (!text.empty()) Run("text", text);
  return 0;
}
