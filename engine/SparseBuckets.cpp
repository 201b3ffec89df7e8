// Growth, writes and conversion support of the sparse bucket store.
#include "engine/SparseBuckets.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

bool SparseBuckets::Open(uint32_t maxSlots, uint64_t tableEntries, uint32_t depth) {
  const uint64_t limit = std::min<uint64_t>(maxSlots, tableEntries / 4);
  if (limit < MinSlots) return false;
  assert(depth >= 1 && depth <= MaxBucketDepth);
  RegionBits = std::min(uint32_t(std::bit_width(depth - 1)), 4u);
  Limit = uint32_t(std::bit_floor(limit));
  return Allocate(std::min(Limit, InitialSlots));
}

void SparseBuckets::Close() {
  std::free(Slots);
  Slots = nullptr;
  Count = 0;
  CachedIndex = EmptyKey;
}

bool SparseBuckets::Allocate(uint32_t slots) {
  const size_t bytes = size_t(slots) * sizeof(Slot);
  // Probes land all over the store, as they do over the dense table: 2 MiB
  // pages spare a TLB miss per probe, and cost nothing extra since every
  // slot is written below.
  constexpr size_t Huge = size_t(1) << 21;
  Slot* fresh;
  if (bytes >= Huge) {
    fresh = static_cast<Slot*>(std::aligned_alloc(Huge, bytes));
    if (fresh != nullptr) madvise(fresh, bytes, MADV_HUGEPAGE);
  } else {
    fresh = static_cast<Slot*>(std::malloc(bytes));
  }
  if (fresh == nullptr) return false;
  Slots = fresh;
  std::memset(Slots, 0xFF, size_t(slots) * sizeof(Slot));  // every key EmptyKey
  Mask = slots - 1;
  Shift = 32 - (uint32_t(std::countr_zero(slots)) - RegionBits);
  Count = 0;
  CachedIndex = EmptyKey;
  return true;
}

void SparseBuckets::Add(uint32_t index, uint32_t value) {
  uint32_t s = Home(index);
  while (Slots[s].Key != EmptyKey) s = (s + 1) & Mask;
  Slots[s] = {index, value};
  ++Count;
}

bool SparseBuckets::Reserve(uint32_t more) {
  while (uint64_t(Count) + more > uint64_t(Mask + 1) / 4 * 3) {
    const uint32_t capacity = Mask + 1;
    if (capacity >= Limit) return false;
    Slot* old = Slots;
    // Without room to grow the store is full: the owner tries the dense
    // table. It stays full, so a session that goes on without memory does
    // not ask for the same block again at every insert.
    if (!Allocate(capacity * 2)) {
      Limit = capacity;
      return false;
    }
    for (uint32_t s = 0; s < capacity; ++s)
      if (old[s].Key != EmptyKey) Add(old[s].Key, old[s].Value);
    std::free(old);
  }
  return true;
}

bool SparseBuckets::Set(uint32_t index, uint32_t value) {
  uint32_t old, slot;
  FindRun(index, 1, &old, &slot);
  if (slot == EmptyKey && value == 0) return true;  // absent already reads as 0
  CachedIndex = EmptyKey;
  if (slot != EmptyKey) {
    Slots[slot].Value = value;
    return true;
  }
  if (!Reserve(1)) return false;
  Add(index, value);
  return true;
}

bool SparseBuckets::Push(uint32_t index, uint32_t depth, uint32_t entry) {
  assert(depth <= MaxBucketDepth);
  if (!Reserve(depth)) return false;
  uint32_t at[MaxBucketDepth], old[MaxBucketDepth];
  if (index == CachedIndex) {
    // Read just before, with nothing written since: the slots still hold.
    for (uint32_t k = 0; k < depth; ++k) {
      at[k] = CachedSlots[k];
      old[k] = at[k] == EmptyKey ? 0 : Slots[at[k]].Value;
    }
  } else {
    for (uint32_t k = 0; k < depth;) {
      const uint32_t n = RunLength(index + k, depth - k);
      FindRun(index + k, n, old + k, at + k);
      k += n;
    }
  }
  CachedIndex = EmptyKey;
  // Only changed entries are written: an absent entry that stays 0 takes no
  // slot. Adding never moves a slot, so the found positions stay valid.
  for (uint32_t k = 0; k < depth; ++k) {
    const uint32_t value = k == 0 ? entry : old[k - 1];
    if (value == old[k]) continue;
    if (at[k] != EmptyKey)
      Slots[at[k]].Value = value;
    else
      Add(index + k, value);
  }
  return true;
}

void SparseBuckets::Scatter(uint32_t* dense) const {
  for (uint32_t s = 0; s <= Mask; ++s)
    if (Slots[s].Key != EmptyKey) dense[Slots[s].Key] = Slots[s].Value;
}
