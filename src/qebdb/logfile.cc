#include "qebdb/logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <openssl/rand.h>

#include "crc32c/crc32c.h"
#include "qebdb/errors.h"
#include "qebdb/meta.h"
#include "qebdb/wrap.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/encrypt.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/io.h"
#include "qebdb/y/keys.h"
#include "qebdb/y/metrics.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

uint32_t crc(std::span<const uint8_t> b) { return crc32c::Checksum(b); }

// Why a record read stopped.
enum class readEnd {
  ok,
  endOfData,  // clean end, a torn header or a short read
  truncate,   // errTruncate: damage or a torn record
};

}  // namespace

logFile::logFile(std::string path, uint32_t fid, KeyRegistry* registry, const Options& opt)
    : path_(std::move(path)), fid_(fid), registry_(registry), opt_(opt) {}

std::span<uint8_t> logFile::data() const {
  std::lock_guard l(mapMu_);
  return file_.Data();
}

size_t logFile::mappedLen() const { return data().size(); }

void logFile::zero(size_t off, size_t n) {
  std::lock_guard l(mapMu_);
  file_.Zero(off, n);
}

Result<bool> logFile::open(int flags, int64_t fsize) {
  auto opened = mmap::OpenMmapFile(path_, flags, fsize);
  if (!opened) return Fail(wrapf(opened.error(), "while opening file: {}", path_));
  {
    std::lock_guard l(mapMu_);
    file_ = std::move(opened->File);
  }
  const bool isNew = opened->NewFile;
  if (isNew) {
    // Only where every write waits for a sync: without readahead, writing
    // a log costs a page fault per page, which unsynced writes would feel.
    if (opt_.SyncWrites) file_.AdviseWrites();
    if (auto r = bootstrap(); !r) {
      (void)file_.Delete();
      return Fail(r.error());
    }
  }
  size.store(static_cast<uint32_t>(std::min<size_t>(mappedLen(), UINT32_MAX)), std::memory_order_release);
  if (mappedLen() >= vlogHeaderSize) {
    if (auto r = readHeader(); !r) return Fail(r.error());
  }
  return isNew;
}

Result<void> logFile::readHeader() {
  const std::span<const uint8_t> d = data();
  const uint64_t id = y::BytesToU64(d);
  std::copy_n(d.data() + 8, baseIV_.size(), baseIV_.begin());
  if (id == 0) {
    dataKey_ = nullptr;
    return {};
  }
  if (registry_ == nullptr) return Fail(wrapf(Error(ErrInvalidDataKeyID), "While opening vlog file {}", fid_));
  auto k = registry_->DataKey(id);
  if (!k) return Fail(wrapf(k.error(), "While opening vlog file {}", fid_));
  dataKey_ = std::move(*k);
  return {};
}

Result<void> logFile::bootstrap() {
  DataKeyRef key;
  if (registry_ != nullptr) {
    auto k = registry_->LatestDataKey();
    if (!k) return Fail(wrap(k.error(), "Error while retrieving datakey in logFile.bootstarp"));
    key = std::move(*k);
  }
  std::array<uint8_t, vlogHeaderSize> hdr{};
  y::PutU64BE(hdr.data(), key ? key->KeyId : 0);
  if (RAND_bytes(hdr.data() + 8, 12) != 1) {
    return Fail(wrap(Errorf("random source failed"), "Error while creating base IV, while creating logfile"));
  }
  if (auto r = file_.WriteAt(hdr, 0); !r) return r;
  dataKey_ = std::move(key);
  std::copy_n(hdr.data() + 8, baseIV_.size(), baseIV_.begin());
  zero(writeAt, maxHeaderSize);
  return {};
}

std::array<uint8_t, 16> logFile::generateIV(uint32_t offset) const {
  std::array<uint8_t, 16> iv{};
  std::copy(baseIV_.begin(), baseIV_.end(), iv.begin());
  y::PutU32BE(iv.data() + 12, offset);
  return iv;
}

Result<std::vector<uint8_t>> logFile::decryptKV(std::span<const uint8_t> buf, uint32_t offset) const {
  const auto iv = generateIV(offset);
  return y::XORBlockAllocate(buf, dataKey_->Data, iv);
}

Result<uint32_t> logFile::encodeEntry(std::vector<uint8_t>& buf, std::span<const uint8_t> key,
                                      const y::ValueStruct& v, uint32_t offset) const {
  header h;
  h.klen = key.size();
  h.vlen = v.Value.size();
  h.expiresAt = v.ExpiresAt;
  h.meta = v.Meta;
  h.userMeta = v.UserMeta;
  std::array<uint8_t, maxHeaderSize> hb{};
  const size_t hlen = h.Encode(hb);

  const size_t start = buf.size();
  buf.resize(start + hlen + key.size() + v.Value.size() + 4);
  uint8_t* p = buf.data() + start;
  std::memcpy(p, hb.data(), hlen);
  uint8_t* kv = p + hlen;
  if (!key.empty()) std::memcpy(kv, key.data(), key.size());
  if (!v.Value.empty()) std::memcpy(kv + key.size(), v.Value.data(), v.Value.size());
  const size_t kvLen = key.size() + v.Value.size();
  if (dataKey_ && kvLen > 0) {
    const auto iv = generateIV(offset);
    std::span<uint8_t> run(kv, kvLen);
    if (auto r = y::XORBlock(run, run, dataKey_->Data, iv); !r) {
      buf.resize(start);
      return Fail(wrap(r.error(), "Error while encoding entry for vlog."));
    }
  }
  const uint32_t sum = crc(std::span<const uint8_t>(p, hlen + kvLen));
  y::PutU32BE(kv + kvLen, sum);
  return static_cast<uint32_t>(hlen + kvLen + 4);
}

Result<void> logFile::writeEntry(std::vector<uint8_t>& buf, std::span<const uint8_t> key, const y::ValueStruct& v) {
  buf.clear();
  auto n = encodeEntry(buf, key, v, writeAt);
  if (!n) return Fail(n.error());
  if (auto r = file_.WriteAt(buf, writeAt); !r) {
    zero(writeAt, buf.size());
    return Fail(wrapf(r.error(), "while writing to {} at offset {}", path_, writeAt));
  }
  writeAt += *n;
  zero(writeAt, maxHeaderSize);
  return {};
}

void logFile::rewind(uint32_t offset) {
  if (offset >= writeAt) return;
  zero(offset, writeAt - offset + maxHeaderSize);
  writeAt = offset;
}

Result<void> logFile::putRecord(std::span<const uint8_t> rec, uint32_t off) {
  const uint64_t end = uint64_t{off} + rec.size();
  if (end > UINT32_MAX) return Fail(Errorf("record of {} bytes at {} passes the largest offset", rec.size(), off));
  if (end >= mappedLen()) {
    std::lock_guard l(mapMu_);
    if (auto r = file_.Grow(static_cast<int64_t>(end)); !r) return r;
  }
  if (auto r = file_.WriteAt(rec, off); !r) {
    zero(off, rec.size());
    return Fail(wrapf(r.error(), "while writing to {} at offset {}", path_, off));
  }
  size.store(static_cast<uint32_t>(end), std::memory_order_release);
  return {};
}

Result<std::span<const uint8_t>> logFile::read(const valuePointer& p) {
  const std::span<const uint8_t> d = data();
  const uint64_t off = p.Offset;
  const uint64_t end = off + p.Len;
  const bool ok = off < d.size() && end <= d.size() && end <= size.load(std::memory_order_acquire);
  y::NumReadsVlogAdd(opt_.MetricsEnabled, 1);
  if (!ok) return Fail(y::ErrEOF);
  y::NumBytesReadsVlogAdd(opt_.MetricsEnabled, p.Len);
  return d.subspan(off, p.Len);
}

// Replay rules. Records are read from the offset on; the data ends at the
// end of the file, a torn header or record, a key length above
// maxLogKeySize, a checksum mismatch, or an empty key. Entries with bitTxn
// are held back until a closing bitFinTxn entry whose value is their common
// version in decimal; a broken transaction ends the data before its first
// entry. The result is the end of the last entry passed on (or of the
// last closed transaction).
Result<uint32_t> logFile::iterate(uint32_t offset, const logEntryFn& fn) {
  if (offset == 0) offset = vlogHeaderSize;
  const std::span<const uint8_t> all = data();
  const size_t limit = std::min<size_t>(all.size(), size.load(std::memory_order_acquire));
  const std::span<const uint8_t> d = all.first(limit);

  uint64_t pos = offset;
  uint32_t validEnd = offset;
  uint64_t lastCommit = 0;
  std::vector<std::pair<Entry, valuePointer>> pending;
  Entry e;
  std::vector<uint8_t> plain;  // deciphered key and value, reused

  // Reads the record at pos into e.
  auto next = [&]() -> Result<readEnd> {
    if (pos >= d.size()) return readEnd::endOfData;
    const std::span<const uint8_t> rest = d.subspan(pos);
    header h;
    auto hl = h.Decode(rest);
    if (!hl) {
      if (Is(hl.error(), errShortHeader)) return readEnd::endOfData;
      return Fail(hl.error());
    }
    if (h.klen > maxLogKeySize) return readEnd::truncate;
    // Both lengths are bounded before anything is sized from them.
    const uint64_t left = rest.size() - *hl;
    if (h.vlen > left) return left == 0 ? readEnd::truncate : readEnd::endOfData;
    const uint64_t kvLen = h.klen + h.vlen;
    if (kvLen > left) return left == 0 ? readEnd::truncate : readEnd::endOfData;
    if (left - kvLen < 4) return readEnd::truncate;
    const std::span<const uint8_t> stored = rest.first(*hl + kvLen);
    const uint32_t want = y::BytesToU32(rest.subspan(*hl + kvLen));
    if (crc(stored) != want) return readEnd::truncate;
    const std::span<const uint8_t> kv = stored.subspan(*hl);
    if (dataKey_ && kvLen > 0) {
      const auto iv = generateIV(static_cast<uint32_t>(pos));
      plain.resize(kvLen);
      if (auto x = y::XORBlock(plain, kv, dataKey_->Data, iv); !x) return Fail(x.error());
      e.Key.assign(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(h.klen));
      e.Value.assign(plain.begin() + static_cast<ptrdiff_t>(h.klen), plain.end());
    } else {
      e.Key.assign(kv.begin(), kv.begin() + static_cast<ptrdiff_t>(h.klen));
      e.Value.assign(kv.begin() + static_cast<ptrdiff_t>(h.klen), kv.end());
    }
    e.meta = h.meta;
    e.UserMeta = h.userMeta;
    e.ExpiresAt = h.expiresAt;
    e.offset = static_cast<uint32_t>(pos);
    e.hlen = static_cast<int64_t>(*hl);
    e.version = 0;
    e.valThreshold = 0;
    return readEnd::ok;
  };

  for (;;) {
    auto r = next();
    if (!r) return Fail(r.error());
    if (*r != readEnd::ok || e.Key.empty()) break;
    const uint32_t recLen = static_cast<uint32_t>(e.hlen + e.Key.size() + e.Value.size() + 4);
    const valuePointer vp{fid_, recLen, e.offset};
    pos += recLen;

    if (e.meta & bitTxn) {
      const uint64_t ts = y::ParseTs(e.Key);
      if (lastCommit == 0) lastCommit = ts;
      if (ts != lastCommit) break;
      pending.emplace_back(e, vp);
    } else if (e.meta & bitFinTxn) {
      uint64_t ts = 0;
      const char* b = reinterpret_cast<const char*>(e.Value.data());
      const auto [ptr, ec] = std::from_chars(b, b + e.Value.size(), ts);
      if (e.Value.empty() || ec != std::errc() || ptr != b + e.Value.size() || ts != lastCommit) break;
      validEnd = static_cast<uint32_t>(pos);
      for (const auto& [pe, pvp] : pending) {
        if (auto cr = fn(pe, pvp); !cr) {
          return Fail(Errorf("Iteration function. Path={}. Error={}", path_, cr.error()));
        }
      }
      pending.clear();
      lastCommit = 0;
    } else {
      if (lastCommit != 0) break;
      validEnd = static_cast<uint32_t>(pos);
      if (auto cr = fn(e, vp); !cr) return Fail(Errorf("Iteration function. Path={}. Error={}", path_, cr.error()));
    }
  }
  return validEnd;
}

namespace {

// The stretches of [from, limit) that may hold data: holes of a sparse file
// (or blocks reserved and never written) read as zeroes without being
// looked at. All of it when the file system cannot tell.
std::vector<std::pair<uint64_t, uint64_t>> dataSegments(int fd, uint64_t from, uint64_t limit) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  // Nothing reads or writes the mapped file through its offset, but it is
  // left where it was.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  for (uint64_t off = from; off < limit;) {
    const off_t a = ::lseek(fd, static_cast<off_t>(off), SEEK_DATA);
    if (a < 0) {
      if (errno != ENXIO) out.assign(1, {from, limit});
      break;
    }
    if (static_cast<uint64_t>(a) >= limit) break;
    const off_t b = ::lseek(fd, a, SEEK_HOLE);
    const uint64_t e = b < 0 ? limit : std::min<uint64_t>(static_cast<uint64_t>(b), limit);
    if (e <= static_cast<uint64_t>(a)) {
      out.assign(1, {from, limit});
      break;
    }
    out.emplace_back(static_cast<uint64_t>(a), e);
    off = e;
  }
  if (pos >= 0) (void)::lseek(fd, pos, SEEK_SET);
  return out;
}

}  // namespace

uint64_t logFile::dataEnd(uint32_t from) const {
  const std::span<const uint8_t> all = data();
  const uint64_t limit = std::min<uint64_t>(all.size(), size.load(std::memory_order_acquire));
  if (from >= limit) return from;
  const auto segs = dataSegments(file_.Fd(), from, limit);
  for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
    const size_t n = y::NonZeroEnd(all.subspan(it->first, it->second - it->first));
    if (n > 0) return it->first + n;
  }
  return from;
}

// An intact record is a whole record whose checksum holds, with a key of at
// least the 8-byte version suffix, lying after the end of the valid data.
// Every write ends in zeroes (the writer zeroes the bytes after each record),
// so the last record written ends where the data ends: a record found
// there, or right after the damaged one, shows that the damage is not a
// torn tail. A crash leaves at most one torn record, whose bytes end with
// the data; a candidate inside it would have to end exactly there with a
// valid checksum. Each candidate costs a header decode; a checksum is
// computed only for the few whose length fits, so the search stays linear
// in the bytes after the end.
std::optional<uint32_t> logFile::intactAfter(uint32_t end, uint64_t dataEnd) const {
  const std::span<const uint8_t> all = data();
  const uint64_t limit = std::min<uint64_t>(all.size(), size.load(std::memory_order_acquire));
  if (dataEnd <= end || dataEnd > limit) return std::nullopt;
  const std::span<const uint8_t> d = all.first(limit);
  // The record at p, when it is intact, and its end.
  const auto recordAt = [&](uint64_t p) -> std::optional<uint64_t> {
    if (p + 2 >= d.size() || d[p + 2] == 0) return std::nullopt;  // no key length of 8 or more
    // Value-log records never carry the transaction bits.
    if ((d[p] & (bitTxn | bitFinTxn)) != 0) return std::nullopt;
    header h;
    auto hl = h.Decode(d.subspan(p));
    if (!hl || h.klen < 8 || h.klen > maxLogKeySize) return std::nullopt;
    const uint64_t left = d.size() - p - *hl;
    if (h.vlen > left || h.klen + h.vlen + 4 > left) return std::nullopt;
    const uint64_t body = *hl + h.klen + h.vlen;
    return p + body + 4;
  };
  const auto checksumHolds = [&](uint64_t p, uint64_t e) {
    return crc(d.subspan(p, e - p - 4)) == y::BytesToU32(d.subspan(e - 4, 4));
  };
  // Damage inside the record but not in its lengths: the next one follows
  // it.
  if (auto e = recordAt(end); e && *e < dataEnd) {
    if (auto e2 = recordAt(*e); e2 && *e2 <= limit && checksumHolds(*e, *e2)) return static_cast<uint32_t>(*e);
  }
  // The last record: it ends at the data's end, give or take the zero bytes
  // its checksum may end with.
  for (uint64_t p = uint64_t{end} + 1; p < dataEnd; ++p) {
    auto e = recordAt(p);
    if (!e || *e < dataEnd || *e > dataEnd + 4) continue;
    if (checksumHolds(p, *e)) return static_cast<uint32_t>(p);
  }
  return std::nullopt;
}

Result<void> logFile::Truncate(int64_t end) {
  auto fi = file_.Stat();
  if (!fi) return Fail(fi.error());
  if (fi->Size == end) return {};
  y::AssertTrue(!opt_.ReadOnly);
  size.store(static_cast<uint32_t>(std::clamp<int64_t>(end, 0, UINT32_MAX)), std::memory_order_release);
  std::lock_guard l(mapMu_);
  return file_.Truncate(end);
}

Result<void> logFile::doneWriting(uint32_t offset) {
  if (opt_.SyncWrites) {
    if (auto r = Sync(); !r) return Fail(wrapf(r.error(), "Unable to sync value log: {}", strconv::Quote(path_)));
  }
  std::unique_lock l(lock);
  if (auto r = Truncate(offset); !r) return Fail(wrapf(r.error(), "Unable to truncate file: {}", strconv::Quote(path_)));
  return {};
}

Result<void> logFile::Sync() { return file_.Sync(); }

Result<void> logFile::Close(int64_t maxSz) {
  std::lock_guard l(mapMu_);
  return file_.Close(maxSz);
}

Result<void> logFile::Delete() {
  std::lock_guard l(mapMu_);
  return file_.Delete();
}

}  // namespace kiv::qebdb
