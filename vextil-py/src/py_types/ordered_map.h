// InsertionOrderedMap: a hash map from owned text keys to values that iterates
// in insertion order.
//
// Entries live in one vector in the order they were first inserted; a table of
// positions, hashed on the key's bytes, finds them. Keys come from the
// caller's data, so the hash is keyed per process (`ProcessTextHash`): no key
// set found in advance collides in the table. Small maps (most JSON
// objects) skip the table and compare keys directly. Inserting a key that is
// present replaces its value and keeps its first position. Nothing is ever
// removed, which keeps the positions stable.
//
// Ownership: the map owns its keys and values. Copies are explicit (`clone`).
// Thread safety: none of its own; concurrent reads are safe.

#ifndef VEXTIL_PY_SRC_PY_TYPES_ORDERED_MAP_H_
#define VEXTIL_PY_SRC_PY_TYPES_ORDERED_MAP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vextil/src/utils/text_hash.h"

namespace vextil::py {

template <class V, class Hash = ProcessTextHash>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;
  InsertionOrderedMap(const InsertionOrderedMap&) = delete;
  InsertionOrderedMap& operator=(const InsertionOrderedMap&) = delete;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  // Inserts the pair, or replaces the value of an equal key in place.
  void insert(std::string key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (!slots_.empty()) {
      if (entries_.size() * 2 > slots_.size()) {
        rebuild(slots_.size() * 2);
      } else {
        place(entries_.size() - 1);
      }
    } else if (entries_.size() > kLinearLimit) {
      rebuild(kFirstTableSize);
    }
  }

  const V* find(std::string_view key) const {
    return const_cast<InsertionOrderedMap*>(this)->find(key);
  }
  V* find(std::string_view key) {
    if (slots_.empty()) {
      for (Entry& entry : entries_) {
        if (entry.first == key) return &entry.second;
      }
      return nullptr;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) return nullptr;
      if (entries_[slot].first == key) return &entries_[slot].second;
    }
  }

  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // Consumes the map and hands its entries out in insertion order.
  std::vector<Entry> into_entries() && {
    slots_.clear();
    return std::move(entries_);
  }

  InsertionOrderedMap clone() const {
    return clone_with([](const V& value) { return value.clone(); });
  }
  // The same keys in the same order, each value made by `copy` from the
  // value it stands for.
  template <class Copy>
  InsertionOrderedMap clone_with(Copy&& copy) const {
    InsertionOrderedMap out;
    out.entries_.reserve(entries_.size());
    for (const Entry& entry : entries_) out.entries_.emplace_back(entry.first, copy(entry.second));
    out.slots_ = slots_;
    return out;
  }

  // The value of the entry at `position` in insertion order; the keys stay
  // out of reach, so the table stays valid.
  V& value_at(std::size_t position) { return entries_[position].second; }
  const V& value_at(std::size_t position) const { return entries_[position].second; }

 private:
  static constexpr std::size_t kLinearLimit = 8;
  static constexpr std::size_t kFirstTableSize = 32;
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  static std::size_t hash(std::string_view key) { return Hash{}(key); }

  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(entries_[index].first) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(index);
  }

  void rebuild(std::size_t table_size) {
    slots_.assign(table_size, kEmpty);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // positions into entries_, or kEmpty
};

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_ORDERED_MAP_H_
