// One log file, write-ahead log or value-log file, memory-mapped:
//
//   offset 0:  u64 BE data-key id (0: not enciphered) | 12-byte base IV
//   offset 20: records back to back (log_header.h), then zeroes
//
// With a data key, each record's key and value are enciphered as one run
// with AES-CTR under the IV (base IV || record offset as u32 BE); the CRC
// covers the stored bytes. The writer zeroes the 22 bytes after the last
// record, so that a reader finds no record there.
#ifndef KIV_QEBDB_LOGFILE_H_
#define KIV_QEBDB_LOGFILE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"
#include "qebdb/entry.h"
#include "qebdb/key_registry.h"
#include "qebdb/log_header.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/options.h"
#include "qebdb/value_pointer.h"
#include "qebdb/y/value.h"

namespace kiv::qebdb {

inline constexpr uint32_t vlogHeaderSize = 20;
// Longer keys are never written (the store refuses keys above 65,000
// bytes); a record claiming one is damage.
inline constexpr uint64_t maxLogKeySize = 65535;

// Called for each replayed entry with its pointer. The entry is reused for
// the next record: copy what must outlive the call.
using logEntryFn = std::function<Result<void>(const Entry& e, const valuePointer& vp)>;

class logFile {
 public:
  // registry may be null when no file is enciphered.
  logFile(std::string path, uint32_t fid, KeyRegistry* registry, const Options& opt);
  logFile(const logFile&) = delete;
  logFile& operator=(const logFile&) = delete;

  const std::string& path() const { return path_; }
  uint32_t fid() const { return fid_; }

  // Opens (open(2) flags: O_RDONLY or O_RDWR, optionally O_CREAT|O_EXCL) or
  // creates the file; a new or empty file is sized to fsize and gets a fresh
  // header. True for such a new file.
  Result<bool> open(int flags, int64_t fsize);
  // Writes the header (the registry's latest data key and a random base IV)
  // and zeroes the bytes after it.
  Result<void> bootstrap();

  // Appends the record of key and v (its meta, user meta, expiry and value)
  // for `offset` to buf; the record's length.
  Result<uint32_t> encodeEntry(std::vector<uint8_t>& buf, std::span<const uint8_t> key, const y::ValueStruct& v,
                               uint32_t offset) const;
  // Encodes the record at writeAt, copies it into the file, advances
  // writeAt and zeroes the bytes after it. On failure writeAt stays and the
  // bytes copied are zeroed again.
  Result<void> writeEntry(std::vector<uint8_t>& buf, std::span<const uint8_t> key, const y::ValueStruct& v);
  // Takes back every record written from offset on (a write-ahead log's
  // records of a request that could not be written whole): zeroes them and
  // moves writeAt back to offset.
  void rewind(uint32_t offset);
  // Copies one encoded record to `off`, growing the file first when the
  // mapping ends before it, and sets size to its end. On failure the bytes
  // copied are zeroed again and size is unchanged.
  Result<void> putRecord(std::span<const uint8_t> rec, uint32_t off);

  std::array<uint8_t, 16> generateIV(uint32_t offset) const;
  Result<std::vector<uint8_t>> decryptKV(std::span<const uint8_t> buf, uint32_t offset) const;

  // The record bytes of p, a view into the mapping; y::ErrEOF when they lie
  // past the mapping or past size.
  Result<std::span<const uint8_t>> read(const valuePointer& p);

  // Replays the records from offset (0: the first) and returns the end of
  // the valid data: see the rules in logfile.cc.
  Result<uint32_t> iterate(uint32_t offset, const logEntryFn& fn);

  // The end of the bytes written at or after `from`: the file past it holds
  // only zeroes (at least from).
  uint64_t dataEnd(uint32_t from) const;
  // Where the valid data ends at `end`: the offset of an intact record
  // after it (a damaged record followed by intact data, not a torn tail),
  // if there is one. dataEnd is dataEnd(end). See logfile.cc.
  std::optional<uint32_t> intactAfter(uint32_t end, uint64_t dataEnd) const;

  // Cuts (or lengthens) the file and its mapping to end; nothing when the
  // file has that length.
  Result<void> Truncate(int64_t end);
  // Seals a value-log file: syncs it under SyncWrites, then cuts it to
  // offset holding lock for writing.
  Result<void> doneWriting(uint32_t offset);
  // Flushes the mapping to disk.
  Result<void> Sync();
  // Flushes the file's data through its descriptor: for a task other than
  // the file's writer.
  Result<void> SyncData() const { return file_.SyncData(); }
  // Unmaps, truncates to maxSz unless negative, and closes.
  Result<void> Close(int64_t maxSz);
  // Unmaps, cuts to zero length, closes and removes the file.
  Result<void> Delete();

  uint64_t keyID() const { return dataKey_ ? dataKey_->KeyId : 0; }
  bool encryptionEnabled() const { return dataKey_ != nullptr; }
  // Bytes mapped.
  size_t mappedLen() const;
  Result<mmap::FileInfo> stat() const { return file_.Stat(); }

  // Held for writing while the file is cut or removed, for reading by
  // value-log readers.
  std::shared_mutex lock;
  // The logical size; reads beyond it fail.
  std::atomic<uint32_t> size{0};
  // Where the next record goes (the single writer's).
  uint32_t writeAt = vlogHeaderSize;

 private:
  // The mapping, taken under mapMu_: the value-log writer may grow the file
  // while readers look it up.
  std::span<uint8_t> data() const;
  void zero(size_t off, size_t n);
  Result<void> readHeader();

  std::string path_;
  uint32_t fid_;
  KeyRegistry* registry_;
  Options opt_;
  mmap::MmapFile file_;
  mutable std::mutex mapMu_;
  DataKeyRef dataKey_;
  std::array<uint8_t, 12> baseIV_{};
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_LOGFILE_H_
