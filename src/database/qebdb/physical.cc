/*
 * Carries a store's directory to object storage as one archive and back. On the way out, the live
 * files are copied to a staging directory, packed as a tar stream through compression and
 * encryption layers into a buffer, and put under a key made from the version. On the way in, the
 * object with the greatest key is fetched, its layers are undone by the key's suffixes, and its
 * files go through a temporary directory into an empty destination. MANIFEST orders both
 * directions: it is copied first, so the tables it names can be checked, and moved in last, so its
 * presence marks a complete set of files.
 */
#include "database/qebdb/physical.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "database/qebdb/blob.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/replicate_log.h"
#include "database/qebdb/restore_marker.h"
#include "database/qebdb/stale_mem.h"
#include "strconv/quote.h"

namespace kiv::database::qebdb {

namespace fs = std::filesystem;
namespace backend = vfs::pkg::backend;

namespace {

// The most that one read takes, 1 MiB, so the memory for copying and archiving doesn't grow with
// the size of a table or log.
constexpr size_t kCopyChunk = 1 << 20;

// Takes the error number as an argument and doesn't read errno, so a caller can save the number
// before cleanup calls overwrite it, as extractInto does.
Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
struct fdCloser {
  // A negative value means there is nothing to close.
  int fd = -1;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
  // The close's result, once; the scope then closes nothing.
  int release() {
    // The field is cleared whatever close returns: a second close of the same number could hit a
    // descriptor that another thread has opened since.
    const int r = ::close(fd);
    fd = -1;
    return r;
  }
};

// One pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: with n =
// 10 at offset 100, a write of 4 leaves 6 bytes for offset 104. The descriptor's own offset is
// neither used nor moved. Errors carry no path; the callers add the name.
Result<void> writeAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: {}", std::strerror(errno)));
    }
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return {};
}

// Copies [from, from + n) of `in` to the same offsets of `out`.
Result<void> copyRange(int in, int out, off_t from, uint64_t n) {
  // Sized to the range when that is shorter than a chunk: a 10 KiB run gets a 10 KiB buffer, a 3
  // MiB run gets 1 MiB and at least three reads. With n = 0 the buffer is empty and the loop
  // doesn't run.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, kCopyChunk)));
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    const ssize_t r = ::pread(in, buf.data(), want, from);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("read: {}", std::strerror(errno)));
    }
    // The source was cut short after its size was taken. Failing here makes the staging attempt
    // start over; going on would leave zeros where data was expected.
    if (r == 0) return Fail(Error::New("read: source ended early"));
    if (auto w = writeAll(out, buf.data(), static_cast<size_t>(r), from); !w) return w;
    from += r;
    n -= static_cast<uint64_t>(r);
  }
  return {};
}

// Makes created, renamed and removed names durable. An fsync of a file covers its content but not
// necessarily its entry in the directory, so both are needed before a hydrated file counts as
// stored.
Result<void> syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(sysError("open", dir, errno));
  fdCloser c{fd};
  if (::fsync(fd) != 0) return Fail(sysError("fsync", dir, errno));
  return {};
}

// The regular files of `dir` but "LOCK", sorted by name.
Result<std::vector<std::string>> archivable(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(Errorf("list {}: {}", dir, ec.message()));
  std::vector<std::string> names;
  for (const auto& e : it) {
    // An entry whose type can't be read counts as no directory and stays in the list, so the
    // caller meets the error when it uses the file; it isn't silently left out.
    std::error_code dec;
    if (e.is_directory(dec)) continue;
    std::string name = e.path().filename().string();
    if (name == "LOCK") continue;
    names.push_back(std::move(name));
  }
  // Directory order is arbitrary; sorting gives the same files the same order in every archive.
  std::sort(names.begin(), names.end());
  return names;
}

// Links libarchive's C callback to a Writer. `err` keeps the Writer's own Error, because
// libarchive can hold only a number and a text; tarDir returns it in preference to libarchive's
// message.
struct archiveSink {
  database::Writer* w;
  std::optional<Error> err;
};

// libarchive's write callback: -1 reports failure, and returning n says that the whole block was
// taken.
la_ssize_t archiveWrite(struct archive* a, void* data, const void* buf, size_t n) {
  auto* s = static_cast<archiveSink*>(data);
  auto r = s->w->Write(std::span<const uint8_t>(static_cast<const uint8_t*>(buf), n));
  if (!r) {
    s->err = r.error();
    archive_set_error(a, EIO, "%s", std::string(r.error().message()).c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

struct archiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct archiveReadFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct entryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// What a copy of the store takes: not its lock, not a staging directory's
// leftovers, not memtable logs moved aside as stale (the store never reads
// them again), not the restore marker (it describes this node only).
bool storeFile(std::string_view name) {
  if (name == "LOCK" || name.ends_with(stagingSuffix) || name.starts_with(restoreMarkerName)) return false;
  const std::string stale = ".mem" + std::string(staleMemSuffix);
  const size_t at = name.find(stale);
  if (at == std::string_view::npos) return true;
  // "<name>.mem.stale" or "<name>.mem.stale.<n>".
  const std::string_view rest = name.substr(at + stale.size());
  // With "1.mem.stale" the rest is empty, and with "1.mem.stale.12" it is ".12": both are skipped.
  // A rest such as ".1a" or a lone "." doesn't match the pattern, so that file is copied.
  return !(rest.empty() || (rest.size() > 1 && rest[0] == '.' &&
                            rest.find_first_not_of("0123456789", 1) == std::string_view::npos));
}

// An entry name must be a single path component, since untarInto opens it relative to its
// directory. Two dots are refused anywhere, so "a..b" fails too, although it would stay inside.
bool unsafeName(std::string_view name) {
  return name.empty() || name == "." || name.find('/') != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

}  // namespace

// Tries the full path first and climbs only when a parent is missing. For "/a/b/c" with just "/a"
// present, the first mkdir gives ENOENT, the recursion makes "/a/b", and the last mkdir makes "c".
// An existing directory is success and keeps its mode.
Result<void> mkdirAll(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // Something other than a directory has the name; ENOTDIR says so more clearly than the EEXIST
    // that mkdir gave.
    return Fail(sysError("mkdir", path, ENOTDIR));
  }
  if (err != ENOENT) return Fail(sysError("mkdir", path, err));
  const fs::path parent = fs::path(path).lexically_normal().parent_path();
  // Stops the recursion where no parent is left to make, as for an empty path or the root.
  if (parent.empty() || parent == fs::path(path)) return Fail(sysError("mkdir", path, err));
  if (auto r = mkdirAll(parent.string(), mode); !r) return r;
  // EEXIST is fine here: another process may have made the directory meanwhile, or the path ended
  // in a slash, in which case "/a/b/" has the parent "/a/b" and the recursion has already made it.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(sysError("mkdir", path, errno));
  return {};
}

// Checks one direction only: each id needs its file, while a copied table that MANIFEST doesn't
// name passes. Ids are padded to six digits, so 7 becomes "000007.sst", and longer ids keep all
// their digits.
Result<void> checkStagedTables(std::span<const uint64_t> ids, std::span<const std::string> copied) {
  std::set<std::string_view> have(copied.begin(), copied.end());
  for (uint64_t id : ids) {
    std::string name = fmt::format("{:06d}.sst", id);
    if (!have.contains(name)) {
      return Fail(Errorf("MANIFEST names table {}, which was not copied", name));
    }
  }
  return {};
}

// Copies only the runs that hold data and lets the final ftruncate set the length. A 1 GiB log
// with data in its first 8 KiB costs one 8 KiB copy; the rest stays a hole in the copy too. `out`
// must start empty, because skipped ranges are never written and would otherwise keep old bytes.
// The size is taken once, so what is appended later is left out.
Result<void> copySparse(int in, int out) {
  struct stat st;
  if (::fstat(in, &st) != 0) return Fail(Errorf("stat: {}", std::strerror(errno)));
  const off_t size = st.st_size;
  off_t off = 0;
  while (off < size) {
    const off_t data = ::lseek(in, off, SEEK_DATA);
    if (data < 0) {
      const int err = errno;
      // ENXIO: no data at or after the offset, only a hole to the end.
      if (err == ENXIO) break;
      if (off != 0) break;
      // No data seeking here: a plain copy of every byte.
      if (auto r = copyRange(in, out, 0, static_cast<uint64_t>(size)); !r) return r;
      if (::ftruncate(out, size) != 0) return Fail(Errorf("truncate: {}", std::strerror(errno)));
      return {};
    }
    // The file grew after its size was taken, and the next data lies beyond the part being copied.
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    // If the end of the run is unknown or lies past the size taken at the start, everything up to
    // that size is copied as data.
    if (hole < 0 || hole > size) hole = size;
    if (auto r = copyRange(in, out, data, static_cast<uint64_t>(hole - data)); !r) return r;
    off = hole;
  }
  if (::ftruncate(out, size) != 0) return Fail(Errorf("truncate: {}", std::strerror(errno)));
  return {};
}

// Opens `dest` with O_TRUNC, which gives copySparse the empty file it needs. The file is closed
// before either result is looked at, since a delayed write error may show up only at close; a copy
// error takes precedence. Nothing is synced.
Result<void> copyFile(const std::string& source, const std::string& dest) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(sysError("open", source, errno));
  fdCloser inC{in};
  const int out = ::open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return Fail(sysError("open", dest, errno));
  fdCloser outC{out};
  auto r = copySparse(in, out);
  const int closed = outC.release();
  if (!r) return r;
  if (closed != 0) return Fail(sysError("close", dest, errno));
  return {};
}

// Copies from one listing of the source, then checks that the listing was still good enough once
// the copy is done. `dest` must exist. A file that vanishes between listing and copying fails the
// open, and so the whole copy; stagePhysical answers a failure by starting over. An empty `tables`
// skips the MANIFEST check.
Result<void> copyLSMDir(const std::string& source, const std::string& dest,
                        const manifestTablesFn& tables) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return Fail(Errorf("list {}: {}", source, ec.message()));
  std::vector<std::string> names;
  for (const auto& e : it) {
    std::error_code dec;
    if (e.is_directory(dec)) continue;
    std::string name = e.path().filename().string();
    if (!storeFile(name)) continue;
    names.push_back(std::move(name));
  }
  // The MANIFEST first: every table it names exists before it is copied,
  // and staying tables are copied after it. The value logs last: tables
  // and memtable logs point into them, and a pointer is written only after
  // the value it points to, so a later copy of a value log holds every
  // value that the earlier copies point to.
  auto rank = [](const std::string& n) { return n == "MANIFEST" ? 0 : n.ends_with(valueLogSuffix) ? 2 : 1; };
  std::sort(names.begin(), names.end(), [&rank](const std::string& a, const std::string& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a < b;
  });
  for (const auto& name : names) {
    if (auto r = copyFile(source + "/" + name, dest + "/" + name); !r) {
      return Fail(Errorf("copy {}: {}", name, r.error()));
    }
  }
  // A table written after the listing may be named by the copied MANIFEST;
  // without it the copy would not open.
  if (tables && std::find(names.begin(), names.end(), "MANIFEST") != names.end()) {
    // Reads the copy and not the source, whose MANIFEST may have moved on since and name other
    // tables.
    auto ids = tables(dest + "/MANIFEST");
    if (!ids) return Fail(Errorf("read copied MANIFEST: {}", ids.error()));
    if (auto r = checkStagedTables(*ids, names); !r) return r;
  }
  // A value log begun after the listing may hold values that the copied
  // logs point to.
  fs::directory_iterator again(source, ec);
  if (ec) return Fail(Errorf("list {}: {}", source, ec.message()));
  for (const auto& e : again) {
    std::string name = e.path().filename().string();
    if (name.ends_with(valueLogSuffix) && std::find(names.begin(), names.end(), name) == names.end()) {
      return Fail(Errorf("value log {} began during the copy", name));
    }
  }
  return {};
}

// Runs copyLSMDir until one pass succeeds, without waiting between attempts. Each attempt begins
// by clearing the stage, because files of an earlier attempt would be archived along with the new
// ones. Failing to make the stage directory ends the loop at once; if all attempts fail, the last
// error is reported.
Result<void> stagePhysical(const std::string& source, const std::string& stage,
                           const manifestTablesFn& tables) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < stageAttempts; ++attempt) {
    std::error_code ec;
    fs::remove_all(stage, ec);
    if (auto r = mkdirAll(stage, 0755); !r) return r;
    auto r = copyLSMDir(source, stage, tables);
    if (r) return {};
    last = r.error();
  }
  return Fail(Errorf("could not stage a consistent copy after retries: {}", *last));
}

namespace {

// Where the last data of the file ends: the store sizes its logs ahead of
// what it has written and leaves the rest a hole, which reads as zeros and
// which the store grows again when it opens the file. Without hole seeking
// the whole size.
int64_t dataEnd(int fd, int64_t size) {
  // Follows the runs of data and keeps the end of the last one. In a 1 GiB file with data at
  // 0..8192 and 4096 bytes at 1 MiB, `end` becomes 8192, then 1052672, and the next seek finds
  // nothing. Holes before that point stay inside the archived length and read as zeros. A file
  // that is all hole gives 0; -1 means that the seek back to the start failed.
  int64_t end = 0;
  for (int64_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) {
      // ENXIO is the normal end of the walk. Any other error means the layout is unknown, so the
      // whole size counts and no data is cut off.
      if (errno != ENXIO) end = size;
      break;
    }
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    end = hole;
    at = hole;
  }
  // The seeks moved the offset; the content is read from the start.
  if (::lseek(fd, 0, SEEK_SET) < 0) return -1;
  return std::min(end, size);
}

}  // namespace

// Writes the directory's files as a ustar stream and returns the bytes of file content, without
// headers or padding. It doesn't end the layers behind `w`; physicalSnapshot does that afterwards.
Result<int64_t> tarDir(database::Writer& w, const std::string& dir, int64_t* counted) {
  int64_t total = 0;
  // Wraps the returns so that `counted` is set on failure too, to the content bytes archived up to
  // then.
  auto done = [&](Result<int64_t> r) {
    if (counted) *counted = total;
    return r;
  };
  std::unique_ptr<struct archive, archiveFree> a(archive_write_new());
  if (!a) return done(Fail(Error::New("tar: cannot make an archive writer")));
  archiveSink sink{&w, std::nullopt};
  auto failed = [&](std::string_view what) -> Result<int64_t> {
    if (sink.err) return Fail(*sink.err);
    const char* msg = archive_error_string(a.get());
    return Fail(Errorf("{}: {}", what, msg ? msg : "archive error"));
  };
  if (archive_write_set_format_ustar(a.get()) != ARCHIVE_OK ||
      archive_write_open(a.get(), &sink, nullptr, archiveWrite, nullptr) != ARCHIVE_OK) {
    return done(failed("tar"));
  }
  auto names = archivable(dir);
  if (!names) return done(Fail(names.error()));
  std::vector<uint8_t> buf(kCopyChunk);
  for (const auto& name : *names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return done(Fail(sysError("stat", path, errno)));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return done(Fail(sysError("open", path, errno)));
    fdCloser c{fd};
    // The header states the size before any content, so it is fixed here: bytes appended later are
    // left out, and a file that gets shorter fails in the read loop.
    const int64_t size = dataEnd(fd, st.st_size);
    if (size < 0) return done(Fail(sysError("seek", path, errno)));
    std::unique_ptr<struct archive_entry, entryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_size(e.get(), size);
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return done(failed("header " + name));
    int64_t left = size;
    while (left > 0) {
      const ssize_t n = ::read(fd, buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(left)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done(Fail(sysError("read", path, errno)));
      if (n == 0) return done(Fail(Errorf("read {}: file shrank while archived", path)));
      // A short count is a failure too, as the entry would hold less than its header promises.
      if (archive_write_data(a.get(), buf.data(), static_cast<size_t>(n)) != n) {
        return done(failed("data " + name));
      }
      left -= n;
      total += n;
    }
  }
  // Writes the end-of-archive blocks and flushes what libarchive still buffers, so an error of the
  // Writer can first appear here.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return done(failed("tar"));
  return done(total);
}

// Extracts a tar held in memory, one regular file per entry, directly into `dir`. Files already
// written stay behind on failure, and the directory itself isn't synced; extractInto takes care of
// both. If a name comes twice, the later entry replaces the earlier.
Result<void> untarInto(std::span<const uint8_t> archive, const std::string& dir) {
  std::unique_ptr<struct archive, archiveReadFree> a(archive_read_new());
  if (!a) return Fail(Error::New("untar: cannot make an archive reader"));
  auto failed = [&](std::string_view what) -> Result<void> {
    const char* msg = archive_error_string(a.get());
    return Fail(Errorf("{}: {}", what, msg ? msg : "archive error"));
  };
  // Only the tar format is enabled and no compression filter: the caller has already decrypted and
  // decompressed the data.
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return failed("untar");
  }
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return Fail(sysError("open", dir, errno));
  fdCloser dc{dirfd};
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    // libarchive's codes are more negative the worse the outcome, so this stops on failed and
    // fatal results and lets warnings pass.
    if (r < ARCHIVE_WARN) return failed("untar");
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    if (unsafeName(name)) return Fail(Errorf("untar: unsafe name {}", strconv::Quote(name)));
    // Directories are refused as well; tarDir writes nothing but regular files.
    if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr ||
        archive_entry_filetype(e) != AE_IFREG) {
      return Fail(Errorf("untar: entry {} is not a regular file", strconv::Quote(name)));
    }
    // Never through a link: only this entry's own file is written.
    const int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            0666);
    if (fd < 0) return Fail(sysError("create", dir + "/" + name, errno));
    fdCloser fc{fd};
    la_int64_t at = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t n = 0;
      la_int64_t off = 0;
      const int d = archive_read_data_block(a.get(), &buf, &n, &off);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return failed("untar " + name);
      // Snapshots hold whole files: an entry with holes is not one of ours.
      if (off != at) return Fail(Errorf("untar: entry {} is sparse", strconv::Quote(name)));
      if (auto w = writeAll(fd, static_cast<const uint8_t*>(buf), n, static_cast<off_t>(off)); !w) {
        return Fail(Errorf("untar {}: {}", name, w.error()));
      }
      at += static_cast<la_int64_t>(n);
    }
    // The content reaches the disk before extractInto gives the file its final name, so that name
    // doesn't lead to a file whose data was lost in a crash.
    if (::fsync(fd) != 0) return Fail(sysError("fsync", dir + "/" + name, errno));
    if (fc.release() != 0) return Fail(sysError("close", dir + "/" + name, errno));
  }
}

namespace {

// Needs both the prefix and a directory: a plain file whose name starts the same way isn't taken
// for a leftover.
bool isHydrateTemp(const fs::directory_entry& e) {
  std::error_code ec;
  return e.path().filename().string().starts_with(hydrateTempPrefix) && e.is_directory(ec);
}

// Gives `from` (in dirfd) the name `to` (in dirfd) unless that exists.
int renameNoReplace(int dirfd, const std::string& from, const std::string& to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL comes from a file system that doesn't know the flag, ENOSYS from a kernel without the
  // call; other errors are final.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag.
  struct stat st;
  if (::fstatat(dirfd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(dirfd, from.c_str(), dirfd, to.c_str());
}

// The archive into a temporary directory inside `dest`, then its entries
// moved up one by one, MANIFEST last (a store holds one from its first
// open on, so a directory without one was never opened). A failure
// removes what was moved and the temporary directory.
Result<void> extractInto(std::span<const uint8_t> archive, const std::string& dest) {
  std::error_code ec;
  if (fs::directory_iterator it(dest, ec); ec) {
    return Fail(Errorf("list {}: {}", dest, ec.message()));
  } else if (it != fs::directory_iterator()) {
    return Fail(Errorf("{} is not empty", dest));
  }
  // The temporary directory lies inside `dest`, so each move is a rename within one file system,
  // and after a crash its prefix shows removeHydrateLeftovers that a hydrate was cut off.
  std::string tmp = dest + "/" + std::string(hydrateTempPrefix) + "XXXXXX";
  if (::mkdtemp(tmp.data()) == nullptr) return Fail(sysError("mkdtemp", tmp, errno));
  const std::string tmpName = fs::path(tmp).filename().string();
  std::vector<std::string> moved;
  const int dirfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    // Saved first, because removing the directory may change errno.
    const int err = errno;
    fs::remove_all(tmp, ec);
    return Fail(sysError("open", dest, err));
  }
  fdCloser dc{dirfd};
  // Removes only the names that this call moved in, so a file that something else put into `dest`
  // meanwhile stays.
  auto undo = [&](Error e) -> Result<void> {
    for (const auto& name : moved) ::unlinkat(dirfd, name.c_str(), 0);
    fs::remove_all(tmp, ec);
    (void)syncDir(dest);
    return Fail(std::move(e));
  };
  if (auto r = untarInto(archive, tmp); !r) return undo(r.error());
  if (auto r = syncDir(tmp); !r) return undo(r.error());
  auto names = archivable(tmp);
  if (!names) return undo(names.error());
  // Puts MANIFEST at the end and keeps the others sorted. If the process dies during the moves,
  // there is a temporary directory but no MANIFEST, which removeHydrateLeftovers reads as an
  // unfinished hydrate and clears.
  std::stable_partition(names->begin(), names->end(), [](const std::string& n) { return n != "MANIFEST"; });
  for (const auto& name : *names) {
    if (renameNoReplace(dirfd, tmpName + "/" + name, name) != 0) {
      return undo(sysError("move into place", dest + "/" + name, errno));
    }
    moved.push_back(name);
  }
  if (auto r = syncDir(dest); !r) return undo(r.error());
  if (::unlinkat(dirfd, tmpName.c_str(), AT_REMOVEDIR) != 0) {
    // Everything is in place; the empty directory is a leftover the next
    // start removes.
    logWarn("[qebdb] replicate: hydrate: remove {}: {}", tmp, std::strerror(errno));
  }
  (void)syncDir(dest);
  return {};
}

}  // namespace

// Does nothing unless a hydrate's temporary directory is present, so other directories keep their
// content. Must not run while a hydrate is filling `dir`, whose files would look like leftovers.
Result<void> removeHydrateLeftovers(const std::string& dir) {
  std::error_code ec;
  // The entries are collected before anything is removed, since changing a directory during its
  // iteration leaves it open what the iterator returns.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return Fail(Errorf("list {}: {}", dir, ec.message()));
  if (std::none_of(entries.begin(), entries.end(), isHydrateTemp)) return {};
  // Without a MANIFEST no store ever opened here: whatever the interrupted
  // hydrate moved in goes too.
  const bool store = std::any_of(entries.begin(), entries.end(), [](const fs::directory_entry& e) {
    return e.path().filename() == "MANIFEST";
  });
  for (const auto& e : entries) {
    // With a MANIFEST, the moves had finished and only the temporary directory goes; without one,
    // every entry goes.
    if (store && !isHydrateTemp(e)) continue;
    fs::remove_all(e.path(), ec);
    if (ec) return Fail(Errorf("remove {}: {}", e.path().string(), ec.message()));
  }
  logWarn("[qebdb] replicate: removed what an interrupted hydrate left in {}", dir);
  if (auto r = syncDir(dir); !r) return r;
  return {};
}

// Returns the version of the snapshot it extracted, or 0 when the listing has none; in that case
// `dest` isn't touched.
Result<uint64_t> extractLatestPhysical(Context ctx, backend::Backend& be, const std::string& prefix,
                                       std::shared_ptr<age::Identity> identity, const std::string& dest,
                                       size_t maxObject) {
  backend::Listing l = be.List(ctx, joinPath({prefix, physDir}) + "/");
  std::string key;
  while (auto k = l.keys->Recv()) {
    if (*k > key) key = std::move(*k);
  }
  // Looked at once the keys are drained: a listing that broke off might lack the newest snapshot,
  // so the greatest key seen so far isn't used.
  if (auto e = l.errs->Recv()) return Fail(*e);
  if (key.empty()) return uint64_t{0};

  auto blob = be.Get(ctx, key, maxObject);
  if (!blob) return Fail(Errorf("get {}: {}", key, blob.error()));
  std::vector<uint8_t> data = std::move(*blob);
  std::string_view rest = key;
  // Suffixes are peeled from the end, in the reverse order of writing: "x.zst.age" is decrypted,
  // then decompressed. A key with neither suffix is extracted as it is. `rest` points into `key`,
  // which must stay unchanged meanwhile.
  if (rest.ends_with(".age")) {
    rest.remove_suffix(4);
    if (!identity) return Fail(Errorf("physical snapshot {} is encrypted but no identity set", key));
    auto plain = ageDecrypt(data, identity);
    if (!plain) return Fail(Errorf("decrypt {}: {}", key, plain.error()));
    data = std::move(*plain);
  }
  if (rest.ends_with(".zst")) {
    auto plain = zstdDecoder->DecodeAll(data);
    if (!plain) return Fail(Errorf("decompress {}: {}", key, plain.error()));
    data = std::move(*plain);
  }

  if (auto r = mkdirAll(dest, 0755); !r) return Fail(Errorf("untar {}: {}", key, r.error()));
  // Has to come before extractInto, which refuses a directory that isn't empty and would otherwise
  // fail on what an interrupted run left.
  if (auto r = removeHydrateLeftovers(dest); !r) return Fail(Errorf("untar {}: {}", key, r.error()));
  if (auto r = extractInto(data, dest); !r) return Fail(Errorf("untar {}: {}", key, r.error()));
  return versionFromKey(key);
}

// Opens the backend just for this one restore and closes it whether or not the extraction worked.
// A MaxObjectSize of zero or less selects the default limit.
Result<uint64_t> latestPhysicalInto(Context ctx, const vfsReplicatorConfig& cfg,
                                    std::shared_ptr<age::Identity> identity,
                                    const std::string& dest) {
  auto be = backend::Open(ctx, backendURL(cfg));
  if (!be) return Fail(be.error());
  auto r = extractLatestPhysical(ctx, **be, cfg.Path, std::move(identity), dest,
                                 cfg.MaxObjectSize > 0 ? cfg.MaxObjectSize : backend::DefaultMaxObjectSize);
  (void)(*be)->Close();
  return r;
}

Result<void> vfsReplicator::physicalSnapshot(Context ctx) {
  if (dbPath_.empty()) return Fail(Error::New("physical snapshot: db path unknown"));
  // Read before the copy starts: the copy may hold newer writes than this, but a version read
  // afterwards could claim writes that the copy lacks.
  const uint64_t version = db_.MaxVersion();
  if (lastSnapVersion_ >= version) return {};
  const std::string stage = dbPath_ + std::string(stagingSuffix);
  // Removes the staging directory on each return from here on, including a failed staging.
  struct stageRemover {
    const std::string& path;
    ~stageRemover() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{stage};
  auto tables = [this](const std::string& path) { return db_.ManifestTables(path); };
  if (auto r = stagePhysical(dbPath_, stage, tables); !r) return Fail(Errorf("stage: {}", r.error()));

  std::vector<uint8_t> buf = backupBufPool->Get();
  // Hands the buffer back to the pool on every return. It is declared before `layers`, so the
  // layers, which write into the buffer, are destroyed first.
  struct giveBack {
    std::vector<uint8_t>& b;
    ~giveBack() { backupBufPool->Put(std::move(b)); }
  } back{buf};
  // One object, which a restore must be able to read.
  auto layers = blobLayers::Open(buf, recipient_, compress_, maxObject_);
  if (!layers) return Fail(layers.error());
  auto archived = tarDir((*layers)->top(), stage);
  if (!archived) return Fail(Errorf("tar: {}", archived.error()));
  // The compressor ends first, because its last bytes still pass through the encryption; `buf` is
  // complete only after both are closed.
  if (auto r = (*layers)->closeCompressor(); !r) return Fail(Errorf("compress: {}", r.error()));
  if (auto r = (*layers)->closeEncryption(); !r) return Fail(Errorf("encrypt: {}", r.error()));

  const std::string want = physKey(version);
  auto key = freeKey(ctx, want);
  if (!key) return Fail(Errorf("upload {}: {}", want, key.error()));
  if (auto r = be_->Put(ctx, *key, buf); !r) return Fail(Errorf("upload {}: {}", *key, r.error()));
  // The state moves on only after the upload succeeded. After a failure lastSnapVersion_ is
  // unchanged, so the next call tries the snapshot again.
  advance(version);
  lastSnapVersion_ = version;
  incsSinceSnap_ = 0;
  logInfo("[qebdb] replicate: physical snapshot {} ({}→{} bytes, version {})", *key, *archived,
          buf.size(), version);
  return {};
}

}  // namespace kiv::database::qebdb
