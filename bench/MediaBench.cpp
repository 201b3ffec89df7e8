// Image and audio codec throughput on real-sized synthetic data: a 1920x1080
// photo-like image (smooth shading, texture noise, hard-edged shapes) as BGR
// and as grey, and 30 seconds of 44.1 kHz PCM (tones under envelopes plus
// noise) as 16-bit stereo and as 24-bit stereo. Each block goes through the
// range coder into a temporary file by FileDirectIO, as in an archive, and is
// decoded back and compared. Prints MB/s of input per direction and the coded
// size in bits per input byte.
//
// Real files may be given as arguments: 24-bit BMP (coded as BGR and as RGB),
// binary PPM (RGB), binary PGM (grey) and PCM WAV (8/16/24/32-bit). bench/make-corpus.sh
// builds such files from Debian packages; its image/ and audio/ folders can
// be passed as they are (other files are skipped).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "blocks/SizeEstimator.h"
#include "blocks/SizeEstimator.h"
#include "engine/FileDirectIO.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t ChunkSize = 0x40000;  // the archive default
constexpr uint32_t MaxBlock = 0x7FFFFF;  // one read chunk: the longest run

Bytes Photo(uint32_t width, uint32_t height, uint32_t px) {
  std::mt19937 rng(1);
  Bytes b(size_t(width) * height * px);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const double dx = x - 0.6 * width, dy = y - 0.4 * height;
      const bool disc = dx * dx + dy * dy < 0.04 * width * width;
      const bool bar = (x / 97) % 5 == 0 && y > height / 3;
      for (uint32_t c = 0; c < px; ++c) {
        double v = 90 + 50 * std::sin(x * 0.004 + c) + 40 * std::cos(y * 0.006 - 0.5 * c) + 20.0 * x / width;
        if (disc) v = 200 - 0.05 * std::sqrt(dx * dx + dy * dy) + 10 * c;
        if (bar) v = 30 + 15 * c;
        v += int(rng() % 7) - 3;
        b[(size_t(y) * width + x) * px + c] = uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
      }
    }
  return b;
}

Bytes Pcm(uint32_t seconds, uint32_t bytesPerSample) {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 0.004);
  const uint32_t rate = 44100, frames = seconds * rate;
  Bytes b(size_t(frames) * 2 * bytesPerSample);
  const double full = bytesPerSample == 2 ? 32767 : 8388607;
  size_t pos = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const double t = double(f) / rate;
    const double env = 0.5 + 0.5 * std::sin(t * 1.3);
    const double tone = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 330 * t + 1) +
                        0.08 * std::sin(2 * M_PI * 1760 * t) * env;
    for (int ch = 0; ch < 2; ++ch) {
      const double v = env * tone * (ch ? 0.8 : 1.0) + noise(rng);
      const int32_t s = int32_t(std::lround(std::fmax(-1, std::fmin(1, v)) * full));
      for (uint32_t k = 0; k < bytesPerSample; ++k) b[pos++] = uint8_t(uint32_t(s) >> (8 * k));
    }
  }
  return b;
}

struct Stream {
  FILE* File = std::tmpfile();
  FileDirectIO Io;
  Bytes CodeBuf = Bytes(ChunkSize), BitBuf = Bytes(ChunkSize);
  RangeCoder Coder;
  std::unique_ptr<Models> Model = std::make_unique<Models>();

  Stream() {
    Io.Init();
    Io.SetFd(fileno(File));
    Io.SetChunkLength(ChunkSize);
    Coder.Io = &Io;
    Model->Coder = &Coder;
    Model->Alloc();
  }
  ~Stream() { std::fclose(File); }
  void Start(uint32_t mode) {
    Io.Seek(0);
    Model->Reset();
    Coder.Start(mode, CodeBuf.data(), BitBuf.data(), ChunkSize);
  }
};

// Each codec with the media description and the estimators the block writer
// hands it.
using Encoder = void (*)(Models&, uint8_t*, uint32_t, MediaGeometry&, TrialEstimators&);

void EncodeRgb(Models& m, uint8_t* d, uint32_t n, MediaGeometry& g, TrialEstimators& e) { m.EncodeImageRgb(d, n, g, e); }
void EncodeBgr(Models& m, uint8_t* d, uint32_t n, MediaGeometry& g, TrialEstimators& e) { m.EncodeImageBgr(d, n, g, e); }
void EncodeGrey(Models& m, uint8_t* d, uint32_t n, MediaGeometry& g, TrialEstimators& e) { m.EncodeImageGrey(d, n, g, e); }
void EncodePcm(Models& m, uint8_t* d, uint32_t n, MediaGeometry& g, TrialEstimators&) { m.EncodeAudio(d, n, g); }
using Decoder = int (Models::*)(uint8_t*, uint32_t*);

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Best of a few rounds: the machine is shared, so the fastest round is the
// one least disturbed.
constexpr int Rounds = 3;

struct Result {
  double Encode = 1e9, Decode = 1e9, Trial = 1e9;
  uint64_t Packed = 0;
  bool Same = true;
};

// Codes data in runs of at most one read chunk, with the geometry that
// detection would have set, and decodes it back.
void Round(const Bytes& data, Encoder enc, Decoder dec, uint32_t width, uint32_t sampleSize, uint32_t channels,
           Result& r) {
  Stream s;
  Bytes work = data;
  // The image encoders spend much of their time in the delta trial (two
  // size estimates); time it alone to tell it from the coding proper.
  auto estimators = std::make_unique<TrialEstimators>();
  MediaGeometry media;
  if (width != 0) {
    media.Width = width;
    const auto t = std::chrono::steady_clock::now();
    for (size_t at = 0; at < work.size(); at += MaxBlock)
      TryImageDelta(work.data() + at, int32_t(std::min<size_t>(MaxBlock, work.size() - at)), int32_t(channels),
                    media, *estimators);
    r.Trial = std::min(r.Trial, Seconds(t));
  }
  s.Start(ModeCompress);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t at = 0; at < work.size(); at += MaxBlock) {
    media.Width = width;
    media.SampleSize = sampleSize;
    media.Channels = channels;
    enc(*s.Model, work.data() + at, uint32_t(std::min<size_t>(MaxBlock, work.size() - at)), media, *estimators);
  }
  s.Coder.Flush();
  r.Encode = std::min(r.Encode, Seconds(t0));
  r.Packed = s.Coder.Flushed + s.Coder.CodeFill + s.Coder.BitFill;

  s.Start(ModeDecompress);
  Bytes out(MaxBlock);
  double decodeTime = 0;
  for (size_t at = 0; at < data.size();) {
    uint32_t n = 0;
    t0 = std::chrono::steady_clock::now();
    const int result = (s.Model.get()->*dec)(out.data(), &n);
    decodeTime += Seconds(t0);
    if (result != 0 || n == 0 || at + n > data.size() || std::memcmp(out.data(), data.data() + at, n) != 0) {
      r.Same = false;
      return;
    }
    at += n;
  }
  r.Decode = std::min(r.Decode, decodeTime);
}

bool Run(const char* name, const Bytes& data, Encoder enc, Decoder dec, uint32_t width, uint32_t sampleSize,
         uint32_t channels) {
  Result r;
  for (int i = 0; i < Rounds && r.Same; ++i) Round(data, enc, dec, width, sampleSize, channels, r);
  const double mb = data.size() / 1e6;
  std::printf("%-22s %6.2f MB  encode %6.2f MB/s  decode %6.2f MB/s  %5.2f bits/byte", name, mb, mb / r.Encode,
              mb / r.Decode, 8.0 * r.Packed / data.size());
  if (width != 0) std::printf("  (delta trial alone %6.2f MB/s)", mb / r.Trial);
  std::printf("%s\n", r.Same ? "" : "  ROUND TRIP FAILED");
  return r.Same;
}

}  // namespace

uint32_t Le(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | (at + k < b.size() ? b[at + k] : 0);
  return v;
}

// Benchmarks one real file by its header; returns false on a failed round
// trip, true also for a file it does not know.
bool RunFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = std::string(path).substr(std::string(path).find_last_of('/') + 1);
  if (file.size() > 54 && file[0] == 'B' && file[1] == 'M' && Le(file, 28, 2) == 24) {
    const uint32_t width = Le(file, 18, 4), offset = Le(file, 10, 4);
    if (width == 0 || width > 0xFFFFFF || offset >= file.size()) return true;
    const Bytes pixels(file.begin() + offset, file.end());
    // Both layouts run even when the first fails.
    const bool bgr = Run((name + " BGR").c_str(), pixels, EncodeBgr, &Models::DecodeImageBgr, width, 1, 3);
    const bool rgb = Run((name + " RGB").c_str(), pixels, EncodeRgb, &Models::DecodeImageRgb, width, 1, 3);
    return bgr && rgb;
  }
  if (file.size() > 16 && file[0] == 'P' && (file[1] == '5' || file[1] == '6')) {
    unsigned width = 0, height = 0, maxValue = 0;
    int headerEnd = 0;
    const std::string head(file.begin() + 2, file.begin() + 64);
    if (std::sscanf(head.c_str(), "%u %u %u%n", &width, &height, &maxValue, &headerEnd) != 3 || width == 0 ||
        width > 0xFFFFFF || maxValue > 255)
      return true;
    const Bytes pixels(file.begin() + 2 + headerEnd + 1, file.end());
    if (file[1] == '6')
      return Run((name + " RGB").c_str(), pixels, EncodeRgb, &Models::DecodeImageRgb, width, 1, 3);
    return Run((name + " grey").c_str(), pixels, EncodeGrey, &Models::DecodeImageGrey, width, 1, 1);
  }
  if (file.size() > 44 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WAVE", 4) == 0) {
    uint32_t channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= file.size();) {
      const uint32_t size = Le(file, at + 4, 4);
      if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
        channels = Le(file, at + 10, 2);
        bits = Le(file, at + 22, 2);
      } else if (std::memcmp(file.data() + at, "data", 4) == 0 && channels != 0) {
        // 24-bit audio goes to the codec as three 1-byte lanes per channel.
        const uint32_t sampleSize = bits == 24 ? 1 : bits / 8, lanes = bits == 24 ? 3 * channels : channels;
        if ((sampleSize != 1 && sampleSize != 2 && sampleSize != 4) || lanes > 8) return true;
        const Bytes pcm(file.begin() + at + 8, file.begin() + std::min<size_t>(file.size(), at + 8 + size));
        return pcm.empty() ||
               Run(name.c_str(), pcm, EncodePcm, &Models::DecodeAudio, 0, sampleSize, lanes);
      }
      at += 8 + size + (size & 1);
    }
  }
  return true;
}

int main(int argc, char** argv) {
  bool ok = true;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) ok &= RunFile(argv[i]);
    return ok ? 0 : 1;
  }
  const uint32_t width = 1920, height = 1080;
  const Bytes bgr = Photo(width, height, 3);
  const Bytes grey = Photo(width, height, 1);
  const Bytes pcm16 = Pcm(30, 2);
  const Bytes pcm24 = Pcm(30, 3);
  ok &= Run("image BGR 1920x1080", bgr, EncodeBgr, &Models::DecodeImageBgr, width, 1, 3);
  ok &= Run("image RGB 1920x1080", bgr, EncodeRgb, &Models::DecodeImageRgb, width, 1, 3);
  ok &= Run("image grey 1920x1080", grey, EncodeGrey, &Models::DecodeImageGrey, width, 1, 1);
  ok &= Run("audio 16-bit stereo", pcm16, EncodePcm, &Models::DecodeAudio, 0, 2, 2);
  ok &= Run("audio 24-bit stereo", pcm24, EncodePcm, &Models::DecodeAudio, 0, 1, 6);
  return ok ? 0 : 1;
}
