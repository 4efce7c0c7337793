// Memory-mapped files for the store's tables and logs: open or create with a
// size, map read-only or read-write, flush synchronously, truncate with
// remapping, unmap and delete. No byte is written through a mapping before
// its block is allocated (WriteAt allocates ahead of the writer, a chunk at
// a time): a full disk is an error of the call that makes room, never a
// fault of a write through the mapping. Errors read
// "OP NAME: reason"; a missing file wraps y::ErrNotExist. WriteAt, Sync,
// Truncate, Grow and the allocations consult the test fault hook of
// y/fault.h; syncs and removals are reported to y/durable.h.
#ifndef KIV_QEBDB_MMAP_MMAP_H_
#define KIV_QEBDB_MMAP_MMAP_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::qebdb::mmap {

struct FileInfo {
  int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;
};

// An open file and its mapping; unmapped and closed when dropped (its size is
// left as it is).
class MmapFile {
 public:
  MmapFile() = default;
  MmapFile(MmapFile&& o) noexcept;
  MmapFile& operator=(MmapFile&& o) noexcept;
  MmapFile(const MmapFile&) = delete;
  MmapFile& operator=(const MmapFile&) = delete;
  ~MmapFile();

  // The mapped bytes; empty for an empty file or after Close.
  std::span<uint8_t> Data() const { return {data_, size_}; }
  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  bool Writable() const { return writable_; }
  bool IsOpen() const { return fd_ >= 0; }

  // How far ahead of the writer blocks are allocated.
  static constexpr size_t kReserveChunk = size_t{4} << 20;

  Result<FileInfo> Stat() const;
  // Copies p into the mapping at off, which must hold it, allocating the
  // blocks first where they are not yet. An injected write failure copies
  // only the fault's partial bytes.
  Result<void> WriteAt(std::span<const uint8_t> p, size_t off);
  // Zeroes up to n bytes at off within the mapping; bytes of a new file
  // that were never allocated already read as zeroes and are left alone.
  void Zero(size_t off, size_t n);
  // The file is about to be written through its mapping from the start:
  // faults read no pages ahead, here and in the mappings Grow makes (Truncate
  // and Remap map without it). Readahead would put the pages being written
  // in large page-cache units, and each sync would write a whole unit back:
  // syncs of a log grew from 0.1 to 0.8 ms as it filled 40 MiB.
  void AdviseWrites();
  // msync with the synchronous flag over the whole mapping.
  Result<void> Sync();
  // fdatasync of the descriptor: flushes what any mapping of the file wrote.
  // Unlike Sync it may run beside the writer of the mapping, which may grow
  // it meanwhile.
  Result<void> SyncData() const;
  // Flushes, sets the file's length to size (allocating the blocks of a
  // longer one) and maps it again at that length. On failure the file keeps
  // its old mapping and length.
  Result<void> Truncate(int64_t size);
  // Lengthens the file to size, allocating its blocks, and maps it anew.
  // Unlike Truncate the old
  // mapping stays valid until Close, so that views taken from it while the
  // file grows stay readable. On failure nothing changes.
  Result<void> Grow(int64_t size);
  // Maps the file again at size bytes, which it must hold (it was written
  // through the descriptor).
  Result<void> Remap(int64_t size);
  // Unmaps; truncates the file to maxSz when it is not negative; closes.
  Result<void> Close(int64_t maxSz);
  // Unmaps, truncates to 0 bytes (when writable), closes and removes the
  // file.
  Result<void> Delete();

 private:
  friend Result<MmapFile> OpenMmapFileUsing(int fd, std::string name, int64_t size, bool writable);
  friend Result<struct Opened> OpenMmapFile(const std::string& name, int flags, int64_t maxSz, mode_t mode);
  Result<void> Map(int64_t size);
  Result<void> Unmap();
  // Allocates the blocks up to end (rounded up to whole chunks).
  Result<void> reserveThrough(size_t end);
  // Gives the file length size, allocating what it gains.
  Result<void> setLength(int64_t size);

  int fd_ = -1;
  std::string name_;
  bool writable_ = false;
  bool noReadAhead_ = false;  // AdviseWrites
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  // The blocks of [0, reserved_) are allocated.
  size_t reserved_ = 0;
  // Mappings replaced by Grow, unmapped with the current one.
  std::vector<std::span<uint8_t>> retired_;
};

struct Opened {
  MmapFile File;
  // The file was created, or was empty, and has been sized to maxSz.
  bool NewFile = false;
};

// Opens name with the open(2) flags (O_RDONLY or O_RDWR, optionally O_CREAT,
// O_EXCL) and maps it, read-write unless O_RDONLY. A new or empty file is
// first sized to maxSz bytes (not for O_RDONLY), the blocks of its first
// chunk allocated; an existing file is mapped at its length. With O_CREAT | O_EXCL a failure removes the file
// again.
Result<Opened> OpenMmapFile(const std::string& name, int flags, int64_t maxSz, mode_t mode = 0666);

// Maps an open descriptor at size bytes, taking ownership of it (closed also
// on failure).
Result<MmapFile> OpenMmapFileUsing(int fd, std::string name, int64_t size, bool writable);

}  // namespace kiv::qebdb::mmap

#endif  // KIV_QEBDB_MMAP_MMAP_H_
