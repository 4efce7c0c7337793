// Stream: exports the store, or the keys under a prefix, in parallel. The
// key space is split into ranges from the table layout (DB::Ranges); NumGo
// producers walk the ranges, all at one read timestamp taken when the run
// starts, turn each key into KV records (KeyToList), encode them into large
// batch buffers, and one sender merges buffers up to MaxSize and hands them
// to Send.
//
//   auto s = db.NewStream();
//   s->Prefix = ...;
//   s->Send = [&](BatchBuffer& b) { ... BufferToKVList(b, list) ... };
//   auto r = s->Orchestrate(sync::Context::Background());
//
// A stream runs once.
#ifndef KIV_QEBDB_STREAM_H_
#define KIV_QEBDB_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/batch_buffer.h"
#include "qebdb/keyrange.h"
#include "qebdb/pb/kv.h"
#include "qebdb/sync/chan.h"
#include "qebdb/sync/context.h"

namespace kiv::qebdb {

class DB;
class Item;
class Iterator;

// The largest batch the sender grows before it sends.
inline constexpr uint64_t maxStreamSize = 100 << 20;
// A producer hands its buffer on once it holds this much.
inline constexpr size_t streamBatchSize = 16 << 20;

class Stream {
 public:
  using KeyToListFn = std::function<Result<pb::KVList>(std::span<const uint8_t> key, Iterator& itr)>;
  using KeyToListWithThreadIdFn =
      std::function<Result<pb::KVList>(std::span<const uint8_t> key, Iterator& itr, int threadId)>;
  using FinishThreadFn = std::function<Result<pb::KVList>(int threadId)>;
  using SendFn = std::function<Result<void>(BatchBuffer& buf)>;

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::vector<uint8_t> Prefix;  // only keys with it; empty: all
  int NumGo = 1;                // producers, and ranges asked for
  std::string LogPrefix = "Vedada.Stream";
  // Optional: a key whose newest visible item it rejects is skipped.
  std::function<bool(const Item&)> ChooseKey;
  uint64_t MaxSize = maxStreamSize;
  // Converts one key, the iterator on its newest version; ToList when
  // unset. An error leaves the key out (logged).
  KeyToListFn KeyToList;
  // With the flag, these replace KeyToList; FinishThread runs at the end
  // of every range of a producer.
  bool UseKeyToListWithThreadId = false;
  KeyToListWithThreadIdFn KeyToListWithThreadId;
  FinishThreadFn FinishThread;
  // Receives every batch, from one task, one at a time; required.
  SendFn Send;
  uint64_t SinceTs = 0;  // only versions above it; 0: all

  // Runs the export to its end, until ctx ends or a task fails: the first
  // producer error, else the sender's. No Send runs after it returns.
  Result<void> Orchestrate(const sync::Context& ctx);
  // The default conversion: the key's versions newest first, up to a
  // deleted or expired one (excluded), with their values; only the newest
  // when the store keeps one version or it discards earlier versions.
  Result<pb::KVList> ToList(std::span<const uint8_t> key, Iterator& itr);
  // A backup stream of every version above since, written through write
  // (backup.h); the newest version written.
  Result<uint64_t> Backup(const std::function<Result<void>(std::span<const uint8_t>)>& write, uint64_t since);

 private:
  friend class DB;
  explicit Stream(DB* db) : db_(db) {}

  void produceRanges(const sync::Context& ctx);
  Result<void> produceKVs(const sync::Context& ctx, uint64_t readTs, int threadId);
  Result<void> iterateRange(const sync::Context& ctx, Iterator& itr, const keyRange& kr, int threadId,
                            std::unique_ptr<BatchBuffer>& buf, int64_t& lastScanned);
  Result<void> handOver(const sync::Context& ctx, Iterator& itr, std::unique_ptr<BatchBuffer>& buf,
                        int64_t& lastScanned);
  Result<void> streamKVs(const sync::Context& ctx);

  DB* db_;
  std::unique_ptr<sync::Chan<keyRange>> rangeCh_;
  std::unique_ptr<sync::Chan<std::unique_ptr<BatchBuffer>>> kvChan_;
  std::atomic<uint32_t> nextStreamId_{0};
  std::atomic<uint64_t> scanned_{0};
  std::atomic<int32_t> numProducers_{0};
};

// Appends kv's encoding as one slice.
void KVToBuffer(const pb::KV& kv, BatchBuffer& buf);
// Decodes every slice as a KV into list, in order; the first decoding error,
// with the records before it in list.
Result<void> BufferToKVList(const BatchBuffer& buf, pb::KVList& list);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_STREAM_H_
