/*
 * Runs a parallel export of one snapshot as a pipeline of threads joined by two channels.
 * Orchestrate starts a task that feeds key ranges into rangeCh_, NumGo producers that take ranges,
 * convert keys and put encoded batches on kvChan_, and one sender that merges batches and passes
 * them to Send. A full kvChan_ holds the producers back when Send is slow. All tasks share one
 * cancellable context, through which a failed sender stops the others. Shutdown follows the data:
 * producers are joined first, then kvChan_ is closed, then the sender is joined.
 */
#include "qebdb/stream.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/alloc/allocator.h"
#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/item.h"
#include "qebdb/iterator.h"
#include "qebdb/panic.h"
#include "qebdb/sync/select.h"
#include "qebdb/txn.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/rate_monitor.h"
#include "qebdb/y/text.h"

namespace kiv::qebdb {

namespace {

// A producer's buffer starts with room for two batches.
constexpr size_t producerBufferSize = 2 * streamBatchSize;
constexpr auto progressInterval = std::chrono::seconds(5);

bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Orders by unsigned byte value, and a key sorts before its own extensions: "ab" against "abc"
// gives -1.
int compareBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string hex(std::span<const uint8_t> b) { return fmt::format("{:02x}", fmt::join(b, "")); }

std::string ibytes(uint64_t n) { return y::IBytesToString(n, 1); }

}  // namespace

// Encodes straight into the slice reserved in buf, without a temporary. Size() must match the
// encoded length exactly, which the assertion checks.
void KVToBuffer(const pb::KV& kv, BatchBuffer& buf) {
  std::span<uint8_t> dst = buf.SliceAllocate(kv.Size());
  auto n = kv.MarshalToSizedBuffer(dst);
  y::AssertTrue(n.has_value() && *n == dst.size());
}

Result<void> BufferToKVList(const BatchBuffer& buf, pb::KVList& list) {
  return buf.SliceIterate([&](std::span<const uint8_t> s) -> Result<void> {
    pb::KV kv;
    if (auto r = kv.Unmarshal(s); !r) return r;
    list.Kv.push_back(std::move(kv));
    return {};
  });
}

// A newest version that is deleted or expired gives an empty list, so the key is not exported.
// With versions 9 (set), 7 (deleted) and 5 (set), only 9 is listed. The iterator may be left on
// this key or already on the next one; iterateRange copes with both.
Result<pb::KVList> Stream::ToList(std::span<const uint8_t> key, Iterator& itr) {
  pb::KVList list;
  while (itr.Valid()) {
    Item* item = itr.Item();
    if (item->IsDeletedOrExpired() || !equalBytes(item->Key(), key)) break;
    pb::KV kv;
    kv.Key.assign(key.begin(), key.end());
    auto v = item->ValueCopy();
    if (!v) return Fail(v.error());
    kv.Value = std::move(*v);
    kv.Version = item->Version();
    kv.ExpiresAt = item->ExpiresAt();
    kv.UserMeta = {item->UserMeta()};
    list.Kv.push_back(std::move(kv));
    if (db_->opt().NumVersionsToKeep == 1 || item->DiscardEarlierVersions()) break;
    itr.Next();
  }
  return list;
}

void Stream::produceRanges(const sync::Context& ctx) {
  std::vector<keyRange> ranges = db_->Ranges(Prefix, NumGo);
  y::AssertTruef(!ranges.empty(), "{} no key ranges", LogPrefix);
  // An empty left or right bound means unbounded, so together the ranges must start and end open.
  y::AssertTruef(ranges.front().left.empty() && ranges.back().right.empty(), "{} ranges do not cover every key",
                 LogPrefix);
  const Options& opt = db_->opt();
  opt.Infof("Number of ranges found: {}\n", ranges.size());
  // Largest first, so that the longest walks start early.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const keyRange& a, const keyRange& b) { return a.size > b.size; });
  for (size_t i = 0; i < ranges.size(); ++i) {
    keyRange r = ranges[i];
    bool sent = false;
    if (sync::Select(sync::Done(ctx), sync::Send(*rangeCh_, r, &sent)) == 0 || !sent) break;
    opt.Infof("Sent range {} for iteration: [{}, {}) of size: {}\n", i, hex(ranges[i].left), hex(ranges[i].right),
              ibytes(static_cast<uint64_t>(std::max<int64_t>(ranges[i].size, 0))));
  }
  // Closing is what lets the producers finish: once the queue is drained, their Recv yields no
  // range and produceKVs returns success.
  rangeCh_->Close();
}

// Blocks while kvChan_ is full, until there is room or ctx ends. On success buf is a fresh buffer,
// since the old one now belongs to the queue, and scanned_ grows only by what this iterator
// scanned since the last call: with lastScanned at 300 and itr.scanned at 500, it adds 200.
Result<void> Stream::handOver(const sync::Context& ctx, Iterator& itr, std::unique_ptr<BatchBuffer>& buf,
                              int64_t& lastScanned) {
  bool sent = false;
  if (sync::Select(sync::Done(ctx), sync::Send(*kvChan_, buf, &sent)) == 0 || !sent) {
    if (auto err = ctx.Err(); !err) return err;
    return Fail(Errorf("the stream's batch queue is closed"));
  }
  buf = std::make_unique<BatchBuffer>(producerBufferSize, "Stream.ProduceKVs");
  scanned_.fetch_add(static_cast<uint64_t>(itr.scanned - lastScanned), std::memory_order_relaxed);
  lastScanned = itr.scanned;
  return {};
}

Result<void> Stream::iterateRange(const sync::Context& ctx, Iterator& itr, const keyRange& kr, int threadId,
                                  std::unique_ptr<BatchBuffer>& buf, int64_t& lastScanned) {
  // Ids start at 1, so 0 never marks a record of the first range. Each range walked gets its own
  // id, even when one producer walks several.
  const uint32_t streamId = nextStreamId_.fetch_add(1, std::memory_order_relaxed) + 1;
  const Options& opt = db_->opt();
  auto add = [&](pb::KVList& list) -> Result<void> {
    for (pb::KV& kv : list.Kv) {
      kv.StreamId = streamId;
      KVToBuffer(kv, *buf);
      // Tested after the append, so a buffer can pass the limit by one record, and the versions of
      // one key can be split over two batches.
      if (buf->Len() >= streamBatchSize) {
        if (auto r = handOver(ctx, itr, buf, lastScanned); !r) return r;
      }
    }
    return {};
  };

  // prevKey is a copy because the iterator moves on while it is still needed. The flag keeps the
  // initial empty prevKey from being taken for a key already handled.
  std::vector<uint8_t> prevKey;
  bool first = true;
  // The loop has no step of its own. The iterator moves in the converter or in the check against
  // prevKey, which passes over whatever versions of a finished key the converter left unread.
  for (itr.Seek(kr.left); itr.Valid();) {
    if (ctx.Done()) return ctx.Err();
    Item* item = itr.Item();
    if (!first && equalBytes(item->Key(), prevKey)) {
      itr.Next();
      continue;
    }
    first = false;
    prevKey.assign(item->Key().begin(), item->Key().end());
    // The right bound is exclusive: the key equal to it is the first one of the neighbouring range
    // and would otherwise be exported twice.
    if (!kr.right.empty() && compareBytes(prevKey, kr.right) >= 0) break;
    // The next pass moves past a skipped key.
    if (ChooseKey && !ChooseKey(*item)) continue;
    // Drops what the previous key's conversion took from the arena; its records have already been
    // encoded into buf by then.
    if (itr.Alloc != nullptr) itr.Alloc->Reset();
    Result<pb::KVList> list =
        UseKeyToListWithThreadId ? KeyToListWithThreadId(prevKey, itr, threadId) : KeyToList(prevKey, itr);
    if (!list) {
      opt.Warningf("While reading key: {}, got error: {}", hex(prevKey), list.error());
      continue;
    }
    if (auto r = add(*list); !r) return r;
  }
  // A table that could not be read ends the walk early: that is a failure,
  // not the end of the range.
  if (auto r = itr.Err(); !r) return r;
  if (UseKeyToListWithThreadId && FinishThread) {
    Result<pb::KVList> list = FinishThread(threadId);
    if (!list) return Fail(list.error());
    if (auto r = add(*list); !r) return r;
  }
  // Hands over even a short or empty buffer, so that a batch never spans two ranges before the
  // sender merges it and the scan count is complete before the iterator is replaced. The sender
  // drops empty batches.
  return handOver(ctx, itr, buf, lastScanned);
}

Result<void> Stream::produceKVs(const sync::Context& ctx, uint64_t readTs, int threadId) {
  numProducers_.fetch_add(1, std::memory_order_relaxed);
  // Lowers the producer count on every way out of the function, errors included.
  struct counted {
    std::atomic<int32_t>& n;
    ~counted() { n.fetch_sub(1, std::memory_order_relaxed); }
  } out{numProducers_};

  std::unique_ptr<Txn> txn = db_->newTransactionAt(readTs);
  auto buf = std::make_unique<BatchBuffer>(producerBufferSize, "Stream.ProduceKVs");
  IteratorOptions iopt = DefaultIteratorOptions();
  iopt.AllVersions = true;
  iopt.PrefetchValues = true;
  iopt.Prefix = Prefix;
  iopt.SinceTs = SinceTs;

  for (;;) {
    std::optional<keyRange> kr;
    if (sync::Select(sync::Done(ctx), sync::Recv(*rangeCh_, kr)) == 0) return ctx.Err();
    if (!kr) return {};

    std::unique_ptr<Iterator> itr;
    // An exception that left the thread function would terminate the process, so a Panic becomes
    // an ordinary error here.
    try {
      itr = txn->NewIterator(iopt);
    } catch (const Panic& p) {
      return Fail(p.error());
    }
    alloc::Allocator arena(1 << 20, "Stream.Iterate");
    itr->ThreadId = threadId;
    itr->Alloc = &arena;
    int64_t lastScanned = 0;
    Result<void> r = iterateRange(ctx, *itr, *kr, threadId, buf, lastScanned);
    // Closed whether the walk succeeded or failed, while the arena that itr points to still
    // exists.
    itr->Close();
    if (!r) return r;
  }
}

Result<void> Stream::streamKVs(const sync::Context& ctx) {
  const Options& opt = db_->opt();
  const auto [onDisk, uncompressedRaw] = db_->EstimateSize(Prefix);
  // The estimate is raised by a fifth and serves only the log lines: 100 MiB is shown as 120 MiB.
  const auto uncompressed = static_cast<uint64_t>(static_cast<double>(uncompressedRaw) * 1.2);
  opt.Infof("{} Streaming about {} of uncompressed data ({} on disk)\n", LogPrefix, ibytes(uncompressed),
            ibytes(onDisk));

  uint64_t bytesSent = 0;
  const auto start = std::chrono::steady_clock::now();
  auto nextTick = start + progressInterval;
  y::RateMonitor sendRate(20), scanRate(20);
  for (;;) {
    std::optional<std::unique_ptr<BatchBuffer>> got;
    const int c = sync::SelectUntil(nextTick, sync::Done(ctx), sync::Recv(*kvChan_, got));
    if (c == 0) return ctx.Err();
    if (c < 0) {
      // Counted from the last deadline and not from now, so time spent in Send does not shift the
      // later ticks.
      nextTick += progressInterval;
      const uint64_t scanned = scanned_.load(std::memory_order_relaxed);
      sendRate.Capture(bytesSent);
      scanRate.Capture(scanned);
      opt.Infof("{} [{}] Scan ({}): ~{}/{} at {}/sec. Sent: {} at {}/sec. jemalloc: {}\n", LogPrefix,
                y::FixedDuration(std::chrono::steady_clock::now() - start),
                numProducers_.load(std::memory_order_relaxed), ibytes(scanned), ibytes(uncompressed),
                ibytes(scanRate.Rate()), ibytes(bytesSent), ibytes(sendRate.Rate()),
                ibytes(static_cast<uint64_t>(std::max<int64_t>(BatchBuffer::HeldBytes(), 0))));
      continue;
    }
    if (!got) break;  // closed and drained
    std::unique_ptr<BatchBuffer> batch = std::move(*got);
    // Merges only batches that are already waiting. The size is tested before each addition, so
    // the result can exceed MaxSize by one buffer: with the default 100 MiB and buffers of about
    // 16 MiB, six make 96, and a seventh still joins to make 112.
    while (batch->Len() <= MaxSize) {
      std::optional<std::unique_ptr<BatchBuffer>> more;
      if (kvChan_->TryRecv(more) != sync::RecvStatus::kValue) break;
      batch->Write(**more);
    }
    if (batch->Len() == 0) continue;
    bytesSent += batch->Len();
    if (auto r = Send(*batch); !r) {
      opt.Warningf("Error while sending: {}\n", r.error());
      return r;
    }
  }
  opt.Infof("{} Sent data of size {}\n", LogPrefix, ibytes(bytesSent));
  return {};
}

Result<void> Stream::Orchestrate(const sync::Context& parent) {
  if (!Send) return Fail(ErrNilCallback);
  if (NumGo < 1) return Fail(Errorf("{} needs at least one producer, NumGo is {}", LogPrefix, NumGo));
  if (UseKeyToListWithThreadId && !KeyToListWithThreadId) return Fail(ErrNilCallback);
  if (db_->IsClosed()) return Fail(ErrDBClosed);
  if (!KeyToList) KeyToList = [this](std::span<const uint8_t> key, Iterator& itr) { return ToList(key, itr); };

  // A context of its own, so that stopping the tasks does not cancel the caller's.
  const sync::Context ctx = sync::Context::WithCancel(parent);
  rangeCh_ = std::make_unique<sync::Chan<keyRange>>(3);
  kvChan_ = std::make_unique<sync::Chan<std::unique_ptr<BatchBuffer>>>(32);

  // Every producer reads at this one timestamp, so that the export is one
  // snapshot; the pin keeps it on the read watermark until the end.
  std::unique_ptr<Txn> pin = db_->NewTransaction(false);
  const uint64_t readTs = pin->ReadTs();

  std::mutex errMu;
  std::optional<Error> producerErr;
  std::thread ranges([&] { produceRanges(ctx); });
  std::vector<std::thread> producers;
  producers.reserve(static_cast<size_t>(NumGo));
  for (int t = 0; t < NumGo; ++t) {
    // A failed producer records its error without cancelling ctx; the other producers carry on and
    // their batches are still sent. Only the first error is kept.
    producers.emplace_back([&, t] {
      Result<void> r = produceKVs(ctx, readTs, t);
      if (r) return;
      std::lock_guard l(errMu);
      if (!producerErr) producerErr = r.error();
    });
  }
  Result<void> sendErr;
  std::thread sender([&] {
    sendErr = streamKVs(ctx);
    // Frees producers blocked on a full kvChan_. With the sender gone nobody receives from it, and
    // the joins below would never return.
    if (!sendErr) ctx.Cancel();
  });

  for (std::thread& p : producers) p.join();
  // Only producers send on this channel, so it can be closed once they are joined; the sender then
  // drains it and stops.
  kvChan_->Close();
  sender.join();
  std::optional<std::unique_ptr<BatchBuffer>> left;
  while (kvChan_->TryRecv(left) == sync::RecvStatus::kValue) left.reset();
  // Must come before the join: if the producers ended early, the ranges task may still be waiting
  // for room in rangeCh_.
  ctx.Cancel();
  ranges.join();
  pin->Discard();

  if (producerErr) return Fail(*producerErr);
  return sendErr;
}

}  // namespace kiv::qebdb
