#include "qebdb/backup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qebdb/db.h"
#include "qebdb/errors.h"
#include "qebdb/item.h"
#include "qebdb/iterator.h"
#include "qebdb/kv_loader.h"
#include "qebdb/meta.h"
#include "qebdb/stream.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

constexpr size_t readBufferSize = 16 << 10;
constexpr size_t initialScratchSize = 1 << 10;
// A record's buffer grows with the bytes that arrived, never to an
// announced length at once.
constexpr size_t recordGrowStep = 1 << 20;

bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The stream's bytes through a 16 KiB buffer.
class streamReader {
 public:
  explicit streamReader(const std::function<Result<size_t>(std::span<uint8_t>)>& read)
      : read_(read), buf_(readBufferSize) {}

  // Fills dst unless the stream ends first; the bytes filled.
  Result<size_t> readFull(std::span<uint8_t> dst) {
    size_t got = 0;
    while (got < dst.size()) {
      if (pos_ == end_) {
        if (eof_) break;
        // A long read skips the buffer.
        std::span<uint8_t> into = dst.size() - got >= buf_.size() ? dst.subspan(got) : std::span<uint8_t>(buf_);
        auto n = read_(into);
        if (!n) return Fail(n.error());
        if (*n > into.size()) return Fail(Errorf("read returned {} bytes for a buffer of {}", *n, into.size()));
        if (*n == 0) {
          eof_ = true;
          break;
        }
        if (into.data() != buf_.data()) {
          got += *n;
          continue;
        }
        pos_ = 0;
        end_ = *n;
      }
      const size_t take = std::min(end_ - pos_, dst.size() - got);
      std::memcpy(dst.data() + got, buf_.data() + pos_, take);
      pos_ += take;
      got += take;
    }
    return got;
  }

 private:
  const std::function<Result<size_t>(std::span<uint8_t>)>& read_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

// Reads the next record's list bytes into scratch: its length, or none at
// the end of the stream.
Result<std::optional<size_t>> readRecord(streamReader& r, std::vector<uint8_t>& scratch) {
  std::array<uint8_t, 8> lenBuf{};
  auto n = r.readFull(lenBuf);
  if (!n) return Fail(n.error());
  if (*n == 0) return std::optional<size_t>();
  if (*n < lenBuf.size()) return Fail(ErrUnexpectedEOF);
  uint64_t length = 0;
  for (size_t i = 0; i < 8; ++i) length |= uint64_t{lenBuf[i]} << (8 * i);
  if (length > maxBackupRecordSize) {
    return Fail(Errorf("{}: a record of {} bytes is longer than {}", ErrCorruptBackup, length, maxBackupRecordSize));
  }
  const auto L = static_cast<size_t>(length);
  size_t got = 0;
  while (got < L) {
    const size_t target = std::min(L, std::max(scratch.size(), 2 * got + recordGrowStep));
    if (scratch.size() < target) scratch.resize(target);
    auto m = r.readFull(std::span<uint8_t>(scratch).subspan(got, target - got));
    if (!m) return Fail(m.error());
    got += *m;
    if (got < target) return Fail(got == 0 ? ErrStreamEOF : ErrUnexpectedEOF);
  }
  return std::optional<size_t>(L);
}

// One key's versions for a backup, newest first.
Result<pb::KVList> backupKeyToList(DB& db, std::span<const uint8_t> key, Iterator& itr) {
  pb::KVList list;
  while (itr.Valid()) {
    Item* item = itr.Item();
    if (!equalBytes(item->Key(), key)) break;
    pb::KV kv;
    kv.Key.assign(key.begin(), key.end());
    const bool gone = item->IsDeletedOrExpired();
    if (!gone) {
      auto v = item->ValueCopy();
      if (!v) {
        db.opt().Errorf("Key [{:02x}, {}]. Error while fetching value [{}]\n", fmt::join(key, ""), item->Version(),
                        v.error());
        return Fail(v.error());
      }
      kv.Value = std::move(*v);
    }
    kv.UserMeta = {item->UserMeta()};
    kv.Version = item->Version();
    kv.ExpiresAt = item->ExpiresAt();
    kv.Meta = {static_cast<uint8_t>(item->meta() & ~(bitTxn | bitFinTxn))};
    list.Kv.push_back(std::move(kv));
    if (item->DiscardEarlierVersions()) {
      // Below version 0 there is nothing left to delete.
      if (item->Version() > 0) {
        pb::KV marker;
        marker.Key.assign(key.begin(), key.end());
        marker.Version = item->Version() - 1;
        marker.Meta = {bitDelete};
        list.Kv.push_back(std::move(marker));
      }
      break;
    }
    if (gone) break;
    itr.Next();
  }
  return list;
}

// The version of an encoded KV (behind its key, value and user meta).
Result<uint64_t> kvVersion(std::span<const uint8_t> kv) {
  size_t off = 0;
  for (int field = 0; field < 3; ++field) {
    if (kv.size() - off < 4) return Fail(Errorf("a batch record of {} bytes is cut short", kv.size()));
    const size_t n = uint32_t{kv[off]} | uint32_t{kv[off + 1]} << 8 | uint32_t{kv[off + 2]} << 16 |
                     uint32_t{kv[off + 3]} << 24;
    off += 4;
    if (kv.size() - off < n) return Fail(Errorf("a batch record of {} bytes is cut short", kv.size()));
    off += n;
  }
  if (kv.size() - off < 8) return Fail(Errorf("a batch record of {} bytes is cut short", kv.size()));
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{kv[off + i]} << (8 * i);
  return v;
}

// Writes a batch as one record: a batch's slices are, byte for byte, the
// pairs of a KVList, so only the count before them and the AllocRef (0)
// behind them are added.
Result<void> writeBatch(const BatchBuffer& buf, const std::function<Result<void>(std::span<const uint8_t>)>& write,
                        uint64_t& maxVersion) {
  uint64_t count = 0;
  uint64_t newest = maxVersion;
  auto r = buf.SliceIterate([&](std::span<const uint8_t> kv) -> Result<void> {
    auto v = kvVersion(kv);
    if (!v) return Fail(v.error());
    newest = std::max(newest, *v);
    ++count;
    return {};
  });
  if (!r) return r;
  y::AssertTrue(count <= UINT32_MAX);
  const uint64_t length = 4 + buf.Len() + 8;
  std::array<uint8_t, 12> head{};
  for (size_t i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(length >> (8 * i));
  for (size_t i = 0; i < 4; ++i) head[8 + i] = static_cast<uint8_t>(count >> (8 * i));
  const std::array<uint8_t, 8> allocRef{};
  if (auto w = write(head); !w) return w;
  if (auto w = write(buf.Bytes()); !w) return w;
  if (auto w = write(allocRef); !w) return w;
  maxVersion = newest;
  return {};
}

}  // namespace

Result<void> writeTo(const pb::KVList& list, const std::function<Result<void>(std::span<const uint8_t>)>& write) {
  const size_t n = list.Size();
  std::vector<uint8_t> rec(8 + n);
  for (size_t i = 0; i < 8; ++i) rec[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
  auto m = list.MarshalToSizedBuffer(std::span<uint8_t>(rec).subspan(8));
  y::AssertTrue(m.has_value() && *m == n);
  return write(rec);
}

Result<uint64_t> Stream::Backup(const std::function<Result<void>(std::span<const uint8_t>)>& write, uint64_t since) {
  SinceTs = since;
  UseKeyToListWithThreadId = false;
  const sync::Context ctx = sync::Context::WithCancel(sync::Context::Background());

  // A key that cannot be read fails the backup rather than leaving a hole.
  std::mutex mu;
  std::optional<Error> keyErr;
  KeyToList = [&](std::span<const uint8_t> key, Iterator& itr) {
    Result<pb::KVList> list = backupKeyToList(*db_, key, itr);
    if (!list) {
      std::lock_guard l(mu);
      if (!keyErr) keyErr = list.error();
      ctx.Cancel();
    }
    return list;
  };
  // Only the sender task calls Send.
  uint64_t maxVersion = 0;
  Send = [&](BatchBuffer& buf) -> Result<void> { return writeBatch(buf, write, maxVersion); };

  Result<void> r = Orchestrate(ctx);
  {
    std::lock_guard l(mu);
    if (keyErr) return Fail(*keyErr);
  }
  if (!r) return Fail(r.error());
  return maxVersion;
}

Result<uint64_t> DB::Backup(const std::function<Result<void>(std::span<const uint8_t>)>& write, uint64_t since) {
  std::unique_ptr<Stream> s = NewStream();
  s->LogPrefix = "DB.Backup";
  s->SinceTs = since;
  return s->Backup(write, since);
}

Result<void> DB::Load(const std::function<Result<size_t>(std::span<uint8_t>)>& read, int maxPendingWrites) {
  if (IsClosed()) return Fail(ErrDBClosed);
  streamReader reader(read);
  std::vector<uint8_t> scratch(initialScratchSize);
  KVLoader loader(this, maxPendingWrites);

  auto loadAll = [&]() -> Result<void> {
    for (;;) {
      auto rec = readRecord(reader, scratch);
      if (!rec) return Fail(rec.error());
      if (!*rec) return {};
      pb::KVList list;
      if (auto r = list.Unmarshal(std::span<const uint8_t>(scratch).first(**rec)); !r) return r;
      // A record is applied whole or not at all.
      for (const pb::KV& kv : list.Kv) {
        if (auto r = loader.Check(kv); !r) return r;
      }
      for (pb::KV& kv : list.Kv) {
        const uint64_t version = kv.Version;
        if (auto r = loader.Set(std::move(kv)); !r) return r;
        if (version >= orc_->nextTs()) orc_->setNextTs(version + 1);
      }
    }
  };
  Result<void> err = loadAll();
  // What was read whole is written even when a later record is broken;
  // the final timestamp is marked done on every path so that no read waits
  // for it forever.
  Result<void> fin = loader.Finish();
  if (!IsClosed()) orc_->txnMark.Done(orc_->nextTs() - 1);
  if (!err) return err;
  return fin;
}

}  // namespace kiv::qebdb
