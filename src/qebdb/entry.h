// Entry: the unit of writing. Transactions, the loader and value-log GC
// hand entries to the write pipeline, which puts large values into the
// value log and every key into the memtable and its log; log replay hands
// them back.
#ifndef KIV_QEBDB_ENTRY_H_
#define KIV_QEBDB_ENTRY_H_

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "qebdb/meta.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb {

// The store's own keys begin with it; user writes may not use it.
inline constexpr std::string_view vedadaPrefix = "!vedada!";

struct Entry {
  // The user key; once in the write pipeline, followed by the 8-byte
  // version suffix.
  std::vector<uint8_t> Key;
  std::vector<uint8_t> Value;
  uint64_t ExpiresAt = 0;  // Unix seconds; 0 never expires
  uint64_t version = 0;    // given at commit
  uint32_t offset = 0;     // start of the entry's record in a log file, set by the log writer or reader
  uint8_t UserMeta = 0;
  uint8_t meta = 0;  // the meta bits
  int64_t hlen = 0;  // length of the record's header, set by the log reader
  // Fixed the first time the entry is sized; 0 until then. A value shorter
  // than it is small (inline), any other is large (value log). The store's
  // own entries are always small.
  int64_t valThreshold = 0;

  // Sets UserMeta.
  Entry& WithMeta(uint8_t userMeta) {
    UserMeta = userMeta;
    return *this;
  }
  // Compaction may drop the older versions of the key.
  Entry& WithDiscard() {
    meta = bitDiscardEarlierVersions;
    return *this;
  }
  // Expires `ttl` from now.
  Entry& WithTTL(std::chrono::seconds ttl);

  // Fixes the threshold when not yet fixed, then the estimated size: key +
  // value + 2 for a small value, key + 14 (pointer and meta bytes) for a
  // large one.
  int64_t estimateSizeAndSetThreshold(int64_t threshold) {
    fixThreshold(threshold);
    const int64_t k = static_cast<int64_t>(Key.size());
    const int64_t v = static_cast<int64_t>(Value.size());
    return v < valThreshold ? k + v + 2 : k + 12 + 2;
  }
  // Fixes the threshold when not yet fixed; whether the value stays inline.
  bool skipVlogAndSetThreshold(int64_t threshold) {
    fixThreshold(threshold);
    return static_cast<int64_t>(Value.size()) < valThreshold;
  }

  // The fields a memtable and a log record hold, viewing this entry.
  y::ValueStruct valueStruct() const { return {meta, UserMeta, ExpiresAt, Value, version}; }

  // A commit marker or a key under the reserved prefix. Such entries stay
  // in the memtable log whatever their length: replay reads a marker's
  // commit timestamp from the log record itself, with no value log at hand.
  bool isStoreEntry() const {
    return (meta & bitFinTxn) != 0 ||
           std::string_view(reinterpret_cast<const char*>(Key.data()), Key.size()).starts_with(vedadaPrefix);
  }

 private:
  void fixThreshold(int64_t threshold) {
    if (valThreshold != 0) return;
    valThreshold = isStoreEntry() ? std::numeric_limits<int64_t>::max() : threshold;
  }
};

// An entry of key and value (copied), nothing else set.
Entry NewEntry(std::span<const uint8_t> key, std::span<const uint8_t> value);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_ENTRY_H_
