/*
 * Forwards the store's counts to process-wide published integers and maps. One struct holds a
 * reference to each of them, and the functions that take an enabled flag reach it through M(),
 * whose first call registers the names. The flag is tested before M(), so calls with metrics
 * disabled neither register names nor touch a counter. Slots settle the flag and the key once,
 * when they are made, and afterwards just follow a pointer.
 */
#include "qebdb/y/metrics.h"

#include "qebdb/y/published.h"

namespace kiv::qebdb::y {

namespace {

// The references are bound while the struct is constructed, in the order written, so constructing
// it is what registers the names. A second instance would publish them all again.
struct Metrics {
  PublishedInt& numReadsVlog = PublishInt("vedada_read_num_vlog");
  PublishedInt& numBytesReadsVlog = PublishInt("vedada_read_bytes_vlog");
  PublishedInt& numWritesVlog = PublishInt("vedada_write_num_vlog");
  PublishedInt& numBytesWrittenVlog = PublishInt("vedada_write_bytes_vlog");
  PublishedInt& numBytesReadsLSM = PublishInt("vedada_read_bytes_lsm");
  PublishedInt& numBytesWrittenToL0 = PublishInt("vedada_write_bytes_l0");
  PublishedMap& numBytesCompactionWritten = PublishMap("vedada_write_bytes_compaction");
  PublishedMap& numLSMGets = PublishMap("vedada_get_num_lsm");
  PublishedMap& numLSMBloomHits = PublishMap("vedada_hit_num_lsm_bloom_filter");
  PublishedInt& numMemtableGets = PublishInt("vedada_get_num_memtable");
  PublishedInt& numGets = PublishInt("vedada_get_num_user");
  PublishedInt& numPuts = PublishInt("vedada_put_num_user");
  PublishedInt& numBytesWrittenUser = PublishInt("vedada_write_bytes_user");
  PublishedInt& numGetsWithResults = PublishInt("vedada_get_with_result_num_user");
  PublishedInt& numIteratorsCreated = PublishInt("vedada_iterator_num_user");
  PublishedMap& lsmSize = PublishMap("vedada_size_bytes_lsm");
  PublishedMap& vlogSize = PublishMap("vedada_size_bytes_vlog");
  PublishedMap& pendingWrites = PublishMap("vedada_write_pending_num_memtable");
  PublishedInt& numCompactionTables = PublishInt("vedada_compaction_current_num_lsm");
};

// Made once, on the first use or at start-up, whichever comes first.
Metrics& M() {
  // Never deleted, so calls made while the process exits still find it. Concurrent first callers
  // wait for one construction, as the language guarantees for a local static.
  static Metrics* m = new Metrics();
  return *m;
}

}  // namespace

void InitMetrics() { (void)M(); }

// NumGetsAdd(true, 3) adds 3 to numGets; with false it returns before M() is reached.
#define KIV_QEBDB_COUNTER(fn, field)   \
  void fn(bool enabled, int64_t val) { \
    if (enabled) M().field.Add(val);   \
  }
// The pairs are matched by hand: a function tied to the wrong counter would still compile.
KIV_QEBDB_COUNTER(NumReadsVlogAdd, numReadsVlog)
KIV_QEBDB_COUNTER(NumBytesReadsVlogAdd, numBytesReadsVlog)
KIV_QEBDB_COUNTER(NumWritesVlogAdd, numWritesVlog)
KIV_QEBDB_COUNTER(NumBytesWrittenVlogAdd, numBytesWrittenVlog)
KIV_QEBDB_COUNTER(NumBytesReadsLSMAdd, numBytesReadsLSM)
KIV_QEBDB_COUNTER(NumBytesWrittenToL0Add, numBytesWrittenToL0)
KIV_QEBDB_COUNTER(NumMemtableGetsAdd, numMemtableGets)
KIV_QEBDB_COUNTER(NumGetsAdd, numGets)
KIV_QEBDB_COUNTER(NumPutsAdd, numPuts)
KIV_QEBDB_COUNTER(NumBytesWrittenUserAdd, numBytesWrittenUser)
KIV_QEBDB_COUNTER(NumGetsWithResultsAdd, numGetsWithResults)
KIV_QEBDB_COUNTER(NumIteratorsCreatedAdd, numIteratorsCreated)
KIV_QEBDB_COUNTER(NumCompactionTablesAdd, numCompactionTables)
#undef KIV_QEBDB_COUNTER

void NumBytesCompactionWrittenAdd(bool enabled, std::string_view key, int64_t val) {
  if (enabled) M().numBytesCompactionWritten.Add(key, val);
}
void NumLSMGetsAdd(bool enabled, std::string_view key, int64_t val) {
  if (enabled) M().numLSMGets.Add(key, val);
}
void NumLSMBloomHitsAdd(bool enabled, std::string_view key, int64_t val) {
  if (enabled) M().numLSMBloomHits.Add(key, val);
}

void MetricSlot::Add(int64_t val) const {
  // Null for a slot made by default or with metrics disabled.
  if (p_ != nullptr) p_->Add(val);
}
void MetricSlot::Set(int64_t val) const {
  if (p_ != nullptr) p_->Set(val);
}

MetricSlot NumLSMGetsSlot(bool enabled, std::string_view key) {
  // The slot keeps the integer's address, so the map must leave that integer in place while slots
  // exist. Passing a different enabled value later does not change a slot already made.
  return enabled ? MetricSlot(&M().numLSMGets.Slot(key)) : MetricSlot();
}
MetricSlot NumLSMBloomHitsSlot(bool enabled, std::string_view key) {
  return enabled ? MetricSlot(&M().numLSMBloomHits.Slot(key)) : MetricSlot();
}
MetricSlot PendingWritesSlot(bool enabled, std::string_view key) {
  return enabled ? MetricSlot(&M().pendingWrites.Slot(key)) : MetricSlot();
}

void LSMSizeSet(bool enabled, std::string_view key, int64_t val) {
  // Sizes are replaced, not summed: setting 100 and then 40 leaves 40.
  if (enabled) M().lsmSize.Set(key, val);
}
void VlogSizeSet(bool enabled, std::string_view key, int64_t val) {
  if (enabled) M().vlogSize.Set(key, val);
}
void PendingWritesSet(bool enabled, std::string_view key, int64_t val) {
  if (enabled) M().pendingWrites.Set(key, val);
}

std::optional<int64_t> LSMSizeGet(bool enabled, std::string_view key) {
  // A caller cannot tell disabled from never set, as both give none.
  if (!enabled) return std::nullopt;
  return M().lsmSize.Get(key);
}
std::optional<int64_t> VlogSizeGet(bool enabled, std::string_view key) {
  if (!enabled) return std::nullopt;
  return M().vlogSize.Get(key);
}

}  // namespace kiv::qebdb::y
