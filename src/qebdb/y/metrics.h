// The store's nineteen published counters and maps. Every operation takes
// the store's MetricsEnabled option first and does nothing when it is
// false. Map keys are levels ("l%d"), directories or filter outcomes.
#ifndef KIV_QEBDB_Y_METRICS_H_
#define KIV_QEBDB_Y_METRICS_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv::qebdb::y {

class PublishedInt;

// Registers the nineteen names (once per process; start-up calls it).
void InitMetrics();

// One key's integer of a published map, resolved once, for callers that
// count often (a level's lookups, a store's pending writes): adding to it
// or setting it is one atomic operation. A slot made while metrics are
// disabled does nothing.
class MetricSlot {
 public:
  MetricSlot() = default;
  explicit MetricSlot(PublishedInt* p) : p_(p) {}
  void Add(int64_t val) const;
  void Set(int64_t val) const;

 private:
  PublishedInt* p_ = nullptr;
};

// Counters.
void NumReadsVlogAdd(bool enabled, int64_t val);
void NumBytesReadsVlogAdd(bool enabled, int64_t val);
void NumWritesVlogAdd(bool enabled, int64_t val);
void NumBytesWrittenVlogAdd(bool enabled, int64_t val);
void NumBytesReadsLSMAdd(bool enabled, int64_t val);
void NumBytesWrittenToL0Add(bool enabled, int64_t val);
void NumMemtableGetsAdd(bool enabled, int64_t val);
void NumGetsAdd(bool enabled, int64_t val);
void NumPutsAdd(bool enabled, int64_t val);
void NumBytesWrittenUserAdd(bool enabled, int64_t val);
void NumGetsWithResultsAdd(bool enabled, int64_t val);
void NumIteratorsCreatedAdd(bool enabled, int64_t val);
void NumCompactionTablesAdd(bool enabled, int64_t val);

// Maps: add to the key's integer.
void NumBytesCompactionWrittenAdd(bool enabled, std::string_view key, int64_t val);
void NumLSMGetsAdd(bool enabled, std::string_view key, int64_t val);
void NumLSMBloomHitsAdd(bool enabled, std::string_view key, int64_t val);

// Slots of the maps above and below, for one key.
MetricSlot NumLSMGetsSlot(bool enabled, std::string_view key);
MetricSlot NumLSMBloomHitsSlot(bool enabled, std::string_view key);
MetricSlot PendingWritesSlot(bool enabled, std::string_view key);

// Maps: replace the key's integer.
void LSMSizeSet(bool enabled, std::string_view key, int64_t val);
void VlogSizeSet(bool enabled, std::string_view key, int64_t val);
void PendingWritesSet(bool enabled, std::string_view key, int64_t val);

// The published value, or none when disabled or never set.
std::optional<int64_t> LSMSizeGet(bool enabled, std::string_view key);
std::optional<int64_t> VlogSizeGet(bool enabled, std::string_view key);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_METRICS_H_
