// Sparse bucket store: the bucket table of a compression session while it is
// still small.
//
// Why. The bucket table holds BucketTableSize entries (2^26, 256 MiB, by
// default) and is indexed by a hash, so a session touches pages all over it:
// 1 MiB of input, about a million inserts, touches nearly every 4 KiB page.
// The table's size and hash decide which entries collide, and so the
// parsers' choices, so neither may change. Instead a session with a small
// window starts with this store, which keeps only the entries ever written
// nonzero, and the LZ object moves them into the dense table should the
// store outgrow its limit (LzEngine::MakeBucketsDense). Sessions with large
// windows, sized for large inputs, use the dense table from the start.
//
// Exactness. The store is a map from an entry's index in the dense table to
// its value; an absent index reads as 0, the value of an untouched dense
// entry. Reads and writes work entry by entry on the same indexes as the
// dense array, so the overlapping buckets of depths 12 and 24, the spare
// entries behind BucketTableSize and the repeat probe's single-slot writes
// behave exactly as there, and archives are byte-identical with either store.
//
// Layout. Open addressing with linear probing over (index, value) slots,
// power-of-two capacity, empty slots marked by EmptyKey. Nothing is ever
// removed: an entry overwritten with 0 keeps its slot, so a probe ends at the
// first empty slot. The table's indexes are cut into aligned regions of R
// entries (R = the bucket depth rounded up to a power of two, at most 16);
// the home slot hashes the region and keeps the offset inside it, so a
// bucket's entries sit side by side and one forward scan finds them all,
// about as many cache lines as the dense table would take. Entries are
// stored one by one rather than in fixed groups because most buckets hold a
// single entry (measured on 1 MiB at depth 12: text 735K entries in 622K
// 4-entry groups, random 1.05M in 1.02M), so group slots would take 20 bytes
// per entry, not 8.
//
// A bucket read by a parser is followed, as a rule, by the insert into the
// same bucket with no other write between; the store remembers the slots of
// the last bucket it gathered and the insert reuses them while nothing has
// been written since.
//
// Growth. The capacity doubles before a write could pass 3/4 load. A write
// that would need more than the store's limit changes nothing and returns
// false; the owner then converts to the dense table and repeats the write
// there.
#pragma once

#include <cstdint>

#include "engine/Inline.h"
#include "engine/MatchFinder.h"

// Default of CompressSettings::SparseBucketSlots, the most slots a session's
// sparse store may use (rounded down to a power of two, 8 bytes each; 0
// makes sessions start on the dense table). 16 MiB of slots hold 1.5M
// entries: 1 MiB of any input (at most one entry per byte) fits, so `a` on a
// small file never touches the dense table.
constexpr uint32_t DefaultSparseBucketSlots = 1u << 21;
// A session whose window is larger starts on the dense table. The add
// driver sizes the window to the input, and a session enters about one entry
// per input byte, so such a session would outgrow the store after its first
// megabytes; starting dense spares it the slower sparse inserts until then.
constexpr uint32_t SparseWindowLimit = DefaultSparseBucketSlots / 4 * 3;

struct SparseBuckets {
  struct Slot {
    uint32_t Key;    // entry index in the dense table, or EmptyKey
    uint32_t Value;  // the entry; may be 0 once written over
  };
  // Entry indexes stay below BucketTableSize + BucketSpare <= 2^30 + 256.
  static constexpr uint32_t EmptyKey = 0xFFFFFFFF;
  // Below this the store would not save enough to be worth a conversion.
  static constexpr uint32_t MinSlots = 1u << 12;
  static constexpr uint32_t InitialSlots = 1u << 14;

  Slot* Slots = nullptr;    // null when the store is not in use
  uint32_t Mask = 0;        // capacity - 1
  uint32_t Shift = 0;       // 32 - log2(capacity / R): the hash keeps the top bits
  uint32_t RegionBits = 0;  // log2 R
  uint32_t Count = 0;       // slots in use
  uint32_t Limit = 0;       // the most slots this store may grow to
  // The last gathered bucket's first index (EmptyKey: none, or written
  // since) and the slots of its entries (EmptyKey for absent ones).
  mutable uint32_t CachedIndex = EmptyKey;
  mutable uint32_t CachedSlots[MaxBucketDepth];

  // Takes the store into use for a table of tableEntries entries read in
  // buckets of depth entries, limited to maxSlots and to half the table's
  // bytes (beyond that the dense table costs little more). Returns false,
  // holding nothing, when that leaves too little to be useful or the first
  // slots cannot be allocated: the owner then takes the dense table.
  bool Open(uint32_t maxSlots, uint64_t tableEntries, uint32_t depth);
  void Close();

  VX_INLINE uint32_t Home(uint32_t index) const {
    const uint32_t region = index >> RegionBits;
    return (((region * 0x9E3779B1u) >> Shift) << RegionBits) | (index - (region << RegionBits));
  }

  // Entries index .. index + n - 1, all inside one region: their values into
  // value[0 .. n) and, when asked, their slots (EmptyKey when absent) into
  // slot[0 .. n). The probe of entry index + j starts j slots after the home
  // of index and ends at the first empty slot from there, so one scan up to
  // the first empty slot at least n - 1 slots on covers all of them.
  VX_INLINE void FindRun(uint32_t index, uint32_t n, uint32_t* value, uint32_t* slot) const {
    for (uint32_t j = 0; j < n; ++j) value[j] = 0;
    if (slot != nullptr)
      for (uint32_t j = 0; j < n; ++j) slot[j] = EmptyKey;
    const uint32_t home = Home(index);
    for (uint32_t t = 0;; ++t) {
      const uint32_t s = (home + t) & Mask;
      const uint32_t key = Slots[s].Key;
      if (key - index < n) {  // never true for EmptyKey, as index < 2^31
        value[key - index] = Slots[s].Value;
        if (slot != nullptr) slot[key - index] = s;
      } else if (key == EmptyKey && t + 1 >= n) {
        return;
      }
    }
  }

  // The run from index that stays inside its region and the first count
  // entries.
  VX_INLINE uint32_t RunLength(uint32_t index, uint32_t count) const {
    const uint32_t room = (1u << RegionBits) - (index & ((1u << RegionBits) - 1));
    return room < count ? room : count;
  }

  VX_INLINE uint32_t Get(uint32_t index) const {
    uint32_t value;
    FindRun(index, 1, &value, nullptr);
    return value;
  }

  // The depth entries from index on, as the dense table would hold them.
  VX_INLINE void Gather(uint32_t index, uint32_t depth, uint32_t* out) const {
    for (uint32_t k = 0; k < depth;) {
      const uint32_t n = RunLength(index + k, depth - k);
      FindRun(index + k, n, out + k, CachedSlots + k);
      k += n;
    }
    CachedIndex = index;
  }

  VX_INLINE void Prefetch(uint32_t index, uint32_t depth) const {
    const Slot* home = Slots + Home(index);
    __builtin_prefetch(home);
    if (depth > 4) __builtin_prefetch(home + 8);
  }

  // Entry index := value. False when that needs more than Limit slots, or
  // more than memory gives.
  bool Set(uint32_t index, uint32_t value);
  // The bucket insert on entries index .. index + depth - 1: each takes its
  // predecessor's value, the first takes entry. False when that needs more
  // than Limit slots or than memory gives; nothing is changed then.
  bool Push(uint32_t index, uint32_t depth, uint32_t entry);
  // Writes every stored entry into the dense table.
  void Scatter(uint32_t* dense) const;

 private:
  // Room for `more` new entries; false when past Limit or out of memory.
  bool Reserve(uint32_t more);
  void Add(uint32_t index, uint32_t value);
  // An empty store of the given capacity; false, keeping the old one, when
  // memory is short.
  bool Allocate(uint32_t slots);
};
