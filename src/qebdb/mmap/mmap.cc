#include "qebdb/mmap/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "qebdb/y/durable.h"
#include "qebdb/y/fault.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb::mmap {

namespace {

Error PathError(std::string_view op, std::string_view name, int err) {
  if (err == ENOENT) return Errorf("{} {}: {}", op, name, y::ErrNotExist);
  return Errorf("{} {}: {}", op, name, std::strerror(err));
}

Result<void> Ftruncate(int fd, const std::string& name, int64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Fail(PathError("truncate", name, errno));
  }
  return {};
}

// Allocates the blocks of [off, off + len), lengthening the file when that
// passes its end: a store written through a mapping must learn of a full
// disk here, as an error, rather than by a fault at the first write into a
// hole.
Result<void> Reserve(int fd, const std::string& name, int64_t off, int64_t len) {
  if (len <= 0) return {};
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Allocate, name, static_cast<size_t>(len));
      f.err != 0) {
    return Fail(PathError("allocate", name, f.err));
  }
  int r;
  do {
    r = ::posix_fallocate(fd, static_cast<off_t>(off), static_cast<off_t>(len));
  } while (r == EINTR);
  if (r != 0) return Fail(PathError("allocate", name, r));
  return {};
}

}  // namespace

MmapFile::MmapFile(MmapFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      name_(std::move(o.name_)),
      writable_(o.writable_),
      noReadAhead_(o.noReadAhead_),
      data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      reserved_(std::exchange(o.reserved_, 0)),
      retired_(std::move(o.retired_)) {}

MmapFile& MmapFile::operator=(MmapFile&& o) noexcept {
  if (this != &o) {
    (void)Close(-1);
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
    writable_ = o.writable_;
    noReadAhead_ = o.noReadAhead_;
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    reserved_ = std::exchange(o.reserved_, 0);
    retired_ = std::move(o.retired_);
  }
  return *this;
}

MmapFile::~MmapFile() { (void)Close(-1); }

Result<void> MmapFile::Map(int64_t size) {
  if (size < 0) return Fail(Errorf("mmap {}: negative size {}", name_, size));
  if (size == 0) return {};
  const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return Fail(PathError("mmap", name_, errno));
  data_ = static_cast<uint8_t*>(p);
  size_ = static_cast<size_t>(size);
  return {};
}

Result<void> MmapFile::Unmap() {
  int err = 0;
  for (std::span<uint8_t> m : retired_) {
    if (::munmap(m.data(), m.size()) != 0 && err == 0) err = errno;
  }
  retired_.clear();
  if (data_ != nullptr) {
    if (::munmap(data_, size_) != 0 && err == 0) err = errno;
    data_ = nullptr;
    size_ = 0;
  }
  if (err != 0) return Fail(PathError("munmap", name_, err));
  return {};
}

Result<FileInfo> MmapFile::Stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(PathError("stat", name_, errno));
  FileInfo fi;
  fi.Size = st.st_size;
  fi.ModTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

Result<void> MmapFile::WriteAt(std::span<const uint8_t> p, size_t off) {
  if (off > size_ || p.size() > size_ - off) {
    return Fail(Errorf("write {}: {} bytes at {} past the mapping of {}", name_, p.size(), off, size_));
  }
  if (off + p.size() > reserved_) {
    if (auto r = reserveThrough(off + p.size()); !r) return r;
  }
  const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Write, name_, p.size());
  if (f.err != 0) p = p.first(std::min(f.partial, p.size()));
  if (!p.empty()) std::memcpy(data_ + off, p.data(), p.size());
  if (f.err != 0) return Fail(PathError("write", name_, f.err));
  return {};
}

Result<void> MmapFile::reserveThrough(size_t end) {
  // Ahead of the writer by whole chunks: one allocation serves many writes.
  const size_t want = std::min(size_, (end + kReserveChunk - 1) / kReserveChunk * kReserveChunk);
  if (want <= reserved_) return {};
  if (auto r = Reserve(fd_, name_, static_cast<int64_t>(reserved_), static_cast<int64_t>(want - reserved_)); !r) {
    return r;
  }
  reserved_ = want;
  return {};
}

void MmapFile::Zero(size_t off, size_t n) {
  // Past the reserved bytes a new file is a hole, which reads as zeroes;
  // writing there could meet a full disk.
  const size_t end = std::min({size_, reserved_, off + n});
  if (off < end) std::memset(data_ + off, 0, end - off);
}

void MmapFile::AdviseWrites() {
  noReadAhead_ = true;
  // Advice only: a kernel that refuses it leaves readahead as it was.
  if (data_ != nullptr) (void)::madvise(data_, size_, MADV_RANDOM);
}

Result<void> MmapFile::Sync() {
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Sync, name_, 0); f.err != 0) {
    return Fail(PathError("msync", name_, f.err));
  }
  y::detail::NoteSync(fd_, name_, Data());
  if (data_ == nullptr) return {};
  if (::msync(data_, size_, MS_SYNC) != 0) return Fail(PathError("msync", name_, errno));
  return {};
}

Result<void> MmapFile::SyncData() const {
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Sync, name_, 0); f.err != 0) {
    return Fail(PathError("fdatasync", name_, f.err));
  }
  if (fd_ < 0) return Fail(Errorf("fdatasync {}: file is closed", name_));
  y::detail::NoteSync(fd_, name_);
  if (::fdatasync(fd_) != 0) return Fail(PathError("fdatasync", name_, errno));
  return {};
}

Result<void> MmapFile::setLength(int64_t size) {
  auto st = Stat();
  if (!st) return Fail(st.error());
  if (size <= st->Size) return Ftruncate(fd_, name_, size);
  // Longer: the new blocks are allocated, so that writes there cannot meet
  // a full disk.
  const int64_t from = std::min<int64_t>(static_cast<int64_t>(reserved_), st->Size);
  if (auto r = Reserve(fd_, name_, from, size - from); !r) {
    // A partial allocation may have lengthened the file: take it back.
    (void)Ftruncate(fd_, name_, st->Size);
    return r;
  }
  return {};
}

Result<void> MmapFile::Truncate(int64_t size) {
  if (size < 0) return Fail(Errorf("truncate {}: negative size {}", name_, size));
  if (auto r = Sync(); !r) return r;
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Truncate, name_, 0); f.err != 0) {
    return Fail(PathError("truncate", name_, f.err));
  }
  // The old mapping stays in place until the file has its new length, so a
  // failed truncate leaves a usable file; nothing touches the bytes past a
  // shorter end meanwhile.
  if (auto r = setLength(size); !r) return r;
  if (auto r = Unmap(); !r) return r;
  noReadAhead_ = false;
  if (auto r = Map(size); !r) return r;
  reserved_ = size_;
  return {};
}

Result<void> MmapFile::Grow(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) < size_) {
    return Fail(Errorf("grow {}: size {} below the mapping of {}", name_, size, size_));
  }
  if (const y::FileFault f = y::detail::CheckFileFault(y::FileOp::Truncate, name_, 0); f.err != 0) {
    return Fail(PathError("truncate", name_, f.err));
  }
  if (auto r = setLength(size); !r) return r;
  if (size == 0) return {};
  const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return Fail(PathError("mmap", name_, errno));
  if (data_ != nullptr) retired_.emplace_back(data_, size_);
  data_ = static_cast<uint8_t*>(p);
  size_ = static_cast<size_t>(size);
  if (noReadAhead_) (void)::madvise(data_, size_, MADV_RANDOM);
  reserved_ = size_;
  return {};
}

Result<void> MmapFile::Remap(int64_t size) {
  if (auto r = Unmap(); !r) return r;
  noReadAhead_ = false;
  return Map(size);
}

Result<void> MmapFile::Close(int64_t maxSz) {
  if (fd_ < 0) return {};
  Result<void> first = Unmap();
  if (maxSz >= 0) {
    auto r = Ftruncate(fd_, name_, maxSz);
    if (first && !r) first = r;
  }
  if (::close(fd_) != 0 && first) first = Fail(PathError("close", name_, errno));
  fd_ = -1;
  return first;
}

Result<void> MmapFile::Delete() {
  if (fd_ < 0) return Fail(Errorf("delete {}: file is closed", name_));
  // Truncating first frees the space even while another mapping holds the
  // file; a read-only descriptor cannot truncate.
  if (auto r = Close(writable_ ? 0 : -1); !r) return r;
  y::detail::NoteRemove(name_);
  if (::unlink(name_.c_str()) != 0) return Fail(PathError("remove", name_, errno));
  return {};
}

Result<MmapFile> OpenMmapFileUsing(int fd, std::string name, int64_t size, bool writable) {
  MmapFile f;
  f.fd_ = fd;
  f.name_ = std::move(name);
  f.writable_ = writable;
  if (auto r = f.Map(size); !r) return Fail(r.error());
  // The bytes of a file found on disk were written, or reserved, before.
  f.reserved_ = f.size_;
  return f;
}

Result<Opened> OpenMmapFile(const std::string& name, int flags, int64_t maxSz, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", name, errno));
  // A file this call made and could not set up is removed again: an empty
  // file left behind would pass for one the store wrote.
  const bool made = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  const auto fail = [&](Error err) -> Result<Opened> {
    if (made) {
      y::detail::NoteRemove(name);
      (void)::unlink(name.c_str());
    }
    return Fail(std::move(err));
  };
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(PathError("stat", name, err));
  }
  int64_t size = st.st_size;
  bool created = false;
  // A new file is sized at once but reserved only a chunk at a time, as it
  // is written: a log sized at twice its limit must not hold that much disk.
  const int64_t first = std::min<int64_t>(maxSz, static_cast<int64_t>(MmapFile::kReserveChunk));
  if (size == 0 && writable && maxSz > 0) {
    Result<void> r = Reserve(fd, name, 0, first);
    if (r && first < maxSz) r = Ftruncate(fd, name, maxSz);
    if (!r) {
      // Left empty, as it was found.
      (void)Ftruncate(fd, name, 0);
      ::close(fd);
      return fail(r.error());
    }
    size = maxSz;
    created = true;
  }
  auto f = OpenMmapFileUsing(fd, name, size, writable);
  if (!f) return fail(f.error());
  if (created) f->reserved_ = static_cast<size_t>(first);
  return Opened{std::move(*f), created};
}

}  // namespace kiv::qebdb::mmap
