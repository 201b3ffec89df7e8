// Codon substitution: the codon table, its trie and the two passes.
#include "blocks/DnaDictionary.h"

#include <cstring>

#include "blocks/WordTrie.h"
#include "engine/Errors.h"

// Entry k holds the triplet with 16 * third + 4 * first + second = k - 1 over
// a=0, t=1, c=2, g=3: lower case for entries 1..64, upper case for 65..128.
// The rule is checked against the table below at compile time.
constexpr char DnaCodonTable[DnaCodonCount][8] = {
    "aaa", "ata", "aca", "aga", "taa", "tta", "tca", "tga", "caa", "cta", "cca", "cga", "gaa",
    "gta", "gca", "gga", "aat", "att", "act", "agt", "tat", "ttt", "tct", "tgt", "cat", "ctt",
    "cct", "cgt", "gat", "gtt", "gct", "ggt", "aac", "atc", "acc", "agc", "tac", "ttc", "tcc",
    "tgc", "cac", "ctc", "ccc", "cgc", "gac", "gtc", "gcc", "ggc", "aag", "atg", "acg", "agg",
    "tag", "ttg", "tcg", "tgg", "cag", "ctg", "ccg", "cgg", "gag", "gtg", "gcg", "ggg", "AAA",
    "ATA", "ACA", "AGA", "TAA", "TTA", "TCA", "TGA", "CAA", "CTA", "CCA", "CGA", "GAA", "GTA",
    "GCA", "GGA", "AAT", "ATT", "ACT", "AGT", "TAT", "TTT", "TCT", "TGT", "CAT", "CTT", "CCT",
    "CGT", "GAT", "GTT", "GCT", "GGT", "AAC", "ATC", "ACC", "AGC", "TAC", "TTC", "TCC", "TGC",
    "CAC", "CTC", "CCC", "CGC", "GAC", "GTC", "GCC", "GGC", "AAG", "ATG", "ACG", "AGG", "TAG",
    "TTG", "TCG", "TGG", "CAG", "CTG", "CCG", "CGG", "GAG", "GTG", "GCG", "GGG",
};

namespace {

constexpr bool CodonTableFollowsRule() {
  constexpr char Lower[4] = {'a', 't', 'c', 'g'};
  constexpr char Upper[4] = {'A', 'T', 'C', 'G'};
  for (uint32_t k = 0; k < DnaCodonCount; ++k) {
    const char* letters = k < 64 ? Lower : Upper;
    uint32_t v = k % 64;
    const char* slot = DnaCodonTable[k];
    if (slot[0] != letters[(v >> 2) & 3] || slot[1] != letters[v & 3] || slot[2] != letters[v >> 4] ||
        slot[3] != 0)
      return false;
  }
  return true;
}
static_assert(CodonTableFollowsRule());

constexpr uint32_t CodonLetters = 3;
constexpr uint32_t DnaLetterSpan = 'z' - 'A' + 1;  // walks start on any byte 'A'..'z'
constexpr float DnaAcceptRatio = 0.95f;
static_assert(LongestEntry(DnaCodonTable) == CodonLetters);
static_assert(CodonLetters < TrieTailBytes, "the walk and the byte after a codon stay inside the run");
static_assert(DnaFirstCode + DnaCodonCount == 256);

}  // namespace

constexpr LetterTrie<DnaTrieCapacity> DnaTrie =
    BuildLetterTrie<DnaTrieCapacity>(DnaCodonTable, 'A', DnaFirstCode);

uint32_t DnaEncode(uint8_t* data, uint32_t len, ScratchBuffer& scratch) {
  if (len == 0) return 0;
  // The limit is tested after each emission, so a doubled byte can take the
  // output up to two bytes past it (past len itself in runs under 40 bytes)
  // before the run is rejected.
  uint8_t* out = scratch.Get(len + 2);
  if (out == nullptr) return 0;  // declined; the owner sees scratch.OutOfMemory
  // Single-precision product, so the accept limit does not depend on how
  // the compiler evaluates float expressions.
  const float limit = float(len) * DnaAcceptRatio;
  uint32_t o = 0;
  uint32_t pos = 0;
  uint32_t prev = 0;  // code emitted last; 0 after a literal
  while (pos + TrieTailBytes < len) {
    uint32_t c = data[pos];
    if (c - 'A' < DnaLetterSpan) {
      if (float(o) > limit) return 0;
      TrieHit hit = TrieLongest<'A', DnaLetterSpan>(DnaTrie.Nodes, data + pos);
      // A code followed by the same byte would read as an escaped literal.
      if (hit.Code != 0 && hit.Code != data[pos + CodonLetters] && hit.Code != prev) {
        out[o++] = uint8_t(hit.Code);
        pos += CodonLetters;
        prev = hit.Code;
      } else {
        out[o++] = uint8_t(c);
        pos++;
        prev = 0;
      }
    } else {
      if (c >= DnaFirstCode) out[o++] = uint8_t(c);
      out[o++] = uint8_t(c);
      pos++;
      prev = 0;
    }
    if (float(o) > limit) return 0;
  }
  // The limit keeps o under len for every run of DnaMinRun bytes or more;
  // a shorter run may not fit its escaped last bytes.
  uint32_t tail = 0;
  for (uint32_t p = pos; p < len; ++p) tail += data[p] >= DnaFirstCode ? 2 : 1;
  if (o + tail > len) return 0;
  for (; pos < len; ++pos) {
    uint32_t c = data[pos];
    if (c >= DnaFirstCode) out[o++] = uint8_t(c);
    out[o++] = uint8_t(c);
  }
  memset(out + o, ' ', len - o);
  memcpy(data, out, len);
  return o;
}

uint32_t TryDnaEncode(uint8_t* data, uint32_t len, ScratchBuffer& scratch) {
  return len < DnaMinRun ? 0 : DnaEncode(data, len, scratch);
}

int DnaDecode(uint8_t* buf, uint32_t len, ScratchBuffer& scratch) {
  if (len == 0) return ErrNone;
  uint8_t* out = scratch.Get(len);
  if (out == nullptr) return ErrNoMemory;
  uint32_t i = 0;
  uint32_t j = 0;
  while (i < len) {
    VX_CHECK(j < len);
    uint32_t b = buf[j];
    if (b < DnaFirstCode) {
      out[i++] = uint8_t(b);
      j += 1;
      continue;
    }
    // A valid stream never ends in a code or half a pair: every codon is
    // followed by the run's last bytes.
    VX_CHECK(j + 1 < len);
    if (buf[j + 1] == b) {
      out[i++] = uint8_t(b);
      j += 2;
    } else {
      VX_CHECK(CodonLetters <= len - i);
      memcpy(out + i, DnaCodonTable[DnaTrie.CodeMap[b] - 1], CodonLetters);
      i += CodonLetters;
      j += 1;
    }
  }
  memcpy(buf, out, len);
  return ErrNone;
}
