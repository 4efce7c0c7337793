// Opening the levels from the MANIFEST's table set.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "qebdb/levels.h"
#include "qebdb/mmap/mmap.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/filename.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/durable.h"
#include "qebdb/y/fail.h"
#include "qebdb/y/text.h"
#include "strconv/quote.h"

namespace kiv::qebdb {

namespace {

using Clock = std::chrono::steady_clock;

// Table opens run this many at a time, whatever the number of processors.
constexpr int kOpenTasks = 3;
constexpr auto kProgressEvery = std::chrono::seconds(3);

std::string elapsedText(Clock::time_point start) {
  return y::DurationString(y::RoundToMillis(Clock::now() - start));
}

// The ids of the table files in dir; sub-directories are skipped.
Result<std::unordered_set<uint64_t>> getIDMap(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(Errorf("open {}: {}", dir, std::strerror(errno)));
  std::unordered_set<uint64_t> ids;
  for (;;) {
    // readdir returns null both at the end and on an error. Clearing errno before each call is
    // what tells the two apart after the loop.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (e->d_type == DT_DIR) continue;
    // Some file systems do not report an entry's type, so it is looked up. Links are not followed,
    // so a link to a directory is treated as it is when the type is reported. If the lookup fails,
    // the name alone decides.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    if (auto id = table::ParseFileID(e->d_name)) ids.insert(*id);
  }
  // Saved first, because closedir may overwrite errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(Errorf("readdirent {}: {}", dir, std::strerror(err)));
  return ids;
}

// Makes the directory agree with the MANIFEST: every table it names must
// have a file, and other table files are deleted. A read-only store changes
// nothing on disk: it only reports them.
Result<void> revertToManifest(const Options& opt, const Manifest& mf, const std::unordered_set<uint64_t>& idMap) {
  // All missing files are looked for before anything is deleted. If the MANIFEST names 4 and 7, a
  // directory with 4, 7 and 9 loses 9, while one with only 4 and 9 fails on 7 and keeps both
  // files.
  for (const auto& [id, tm] : mf.Tables) {
    if (!idMap.contains(id)) return Fail(Errorf("file does not exist for table {}", id));
  }
  for (uint64_t id : idMap) {
    if (mf.Tables.contains(id)) continue;
    opt.Debugf("Table file {} not referenced in MANIFEST\n", id);
    if (opt.ReadOnly) continue;
    const std::string name = table::NewFilename(id, opt.Dir);
    y::detail::NoteRemove(name);
    // A file that is already gone is the wanted outcome, so ENOENT is not a failure.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      return Fail(y::Wrapf(Errorf("remove {}: {}", name, std::strerror(errno)), "While removing table {}", id));
    }
  }
  return {};
}

// Closes the mapped file of every table, ignoring errors.
void closeAllTables(const std::vector<std::vector<table::TablePtr>>& tables) {
  for (const auto& level : tables) {
    for (const auto& t : level) (void)t->CloseTable(-1);
  }
}

struct tableToOpen {
  uint64_t id;
  TableManifest tm;
};

}  // namespace

// opt_ refers into host_, so host_ must stay declared before it, and the controller must not be
// copied or moved. Each handler's index in levels_ is its level number.
levelsController::levelsController(levelsHost host)
    : host_(std::move(host)), opt_(host_.opt), cstatus_(static_cast<int>(host_.opt.MaxLevels)) {
  levels_.reserve(static_cast<size_t>(opt_.MaxLevels));
  for (int i = 0; i < opt_.MaxLevels; ++i) levels_.push_back(std::make_unique<levelHandler>(opt_, i));
}

Result<std::unique_ptr<levelsController>> levelsController::newLevelsController(levelsHost host, const Manifest& mf) {
  const Options& opt = host.opt;
  // Level 0 becomes a compaction candidate at NumLevelZeroTables and blocks the flush at
  // NumLevelZeroTablesStall. With the values 15 and 10, ten tables would stop the flush at a score
  // of 0.67, below the 1.0 that pickCompactLevels requires, and the flush could wait without end.
  if (opt.NumLevelZeroTables >= opt.NumLevelZeroTablesStall) {
    return Fail(Errorf("NumLevelZeroTables {} must be less than NumLevelZeroTablesStall {}", opt.NumLevelZeroTables,
                       opt.NumLevelZeroTablesStall));
  }
  if (opt.MaxLevels < 2) return Fail(Errorf("Invalid MaxLevels {}, must be at least 2", opt.MaxLevels));
  if (opt.LevelSizeMultiplier < 1) {
    return Fail(Errorf("Invalid LevelSizeMultiplier {}, must be at least 1", opt.LevelSizeMultiplier));
  }
  y::AssertTrue(host.isClosed != nullptr && (opt.InMemory || (host.registry != nullptr && host.manifest != nullptr)));
  // host is moved from here, and opt refers into it, so later code reads the options through s.
  std::unique_ptr<levelsController> s(new levelsController(std::move(host)));
  if (s->opt_.InMemory) return s;
  if (auto r = s->openTables(mf); !r) return Fail(r.error());
  return s;
}

Result<void> levelsController::openTables(const Manifest& mf) {
  // A level outside the handlers, or a compression no table can have, is
  // corruption: refused before the directory is touched.
  for (const auto& [id, tm] : mf.Tables) {
    if (tm.Level >= opt_.MaxLevels) {
      return Fail(Errorf("MANIFEST invalid, table {} has level {}, levels are below {}", id, tm.Level,
                         opt_.MaxLevels));
    }
    if (tm.Compression > options::ZSTD) {
      return Fail(Errorf("MANIFEST invalid, table {} has unknown compression {}", id, tm.Compression));
    }
  }
  auto idMap = getIDMap(opt_.Dir);
  if (!idMap) return Fail(idMap.error());
  if (auto r = revertToManifest(opt_, mf, *idMap); !r) return r;

  std::vector<tableToOpen> todo;
  todo.reserve(mf.Tables.size());
  uint64_t maxFileID = 0;
  for (const auto& [id, tm] : mf.Tables) {
    todo.push_back({id, tm});
    maxFileID = std::max(maxFileID, id);
  }

  const Clock::time_point start = Clock::now();
  Clock::time_point nextProgress = start + kProgressEvery;
  std::mutex mu;  // guards everything below
  std::vector<std::vector<table::TablePtr>> tables(levels_.size());
  std::optional<Error> firstErr;
  size_t next = 0;
  size_t opened = 0;

  // Runs outside mu on up to three tasks at once, so that the slow file work overlaps; it must not
  // touch the state that mu guards.
  auto openOne = [this](const tableToOpen& job) -> Result<table::TablePtr> {
    const std::string fname = table::NewFilename(job.id, opt_.Dir);
    auto dk = host_.registry->DataKey(job.tm.KeyID);
    if (!dk) return Fail(y::Wrap(dk.error(), "Error while reading datakey"));
    table::Options topt = openTableOptions(opt_, host_.caches, std::move(*dk),
                                           static_cast<options::CompressionType>(job.tm.Compression));
    auto mf = mmap::OpenMmapFile(fname, opt_.ReadOnly ? O_RDONLY : O_RDWR, 0);
    if (!mf) return Fail(table::wrapf(mf.error(), "Opening file: {}", strconv::Quote(fname)));
    auto t = table::OpenTable(std::move(mf->File), std::move(topt));
    // Every failure counts, a checksum mismatch too: leaving a table out
    // would bring back the keys its entries delete or overwrite. The cause
    // stays reachable (table::ErrCorruptTable, y::ErrChecksumMismatch).
    if (!t) return Fail(table::wrapf(t.error(), "Opening table: {}", strconv::Quote(fname)));
    return t;
  };
  auto task = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard l(mu);
        // After the first error no new table is started, but opens already under way finish and
        // their tables still go into the lists.
        if (firstErr || next >= todo.size()) return;
        i = next++;
        const Clock::time_point now = Clock::now();
        // Whichever task takes the next table reports for all. If that happens only after 10
        // seconds, one line is written and the next is due at 12, not one for each of 3, 6 and 9.
        if (now >= nextProgress) {
          opt_.Infof("{} tables out of {} opened in {}\n", opened, todo.size(), elapsedText(start));
          while (nextProgress <= now) nextProgress += kProgressEvery;
        }
      }
      auto t = openOne(todo[i]);
      std::lock_guard l(mu);
      if (t) {
        // Tables arrive in order of completion, not of id, so the order within a level means
        // nothing yet. The index is in range because the levels were checked against MaxLevels
        // before any open.
        tables[todo[i].tm.Level].push_back(std::move(*t));
      } else if (!firstErr) {
        firstErr = t.error();
      }
      ++opened;
    }
  };
  {
    // The jthread destructors join at the end of this block, so the code after it reads the shared
    // state without mu. With no tables to open, no task is started.
    std::vector<std::jthread> tasks;
    const size_t n = std::min<size_t>(kOpenTasks, todo.size());
    for (size_t i = 0; i < n; ++i) tasks.emplace_back(task);
  }
  if (firstErr) {
    // The levels do not have these tables yet, so cleanupLevels would not reach them.
    closeAllTables(tables);
    return Fail(*firstErr);
  }
  opt_.Infof("All {} tables opened in {}\n", opened, elapsedText(start));

  // Numbering continues above the highest table in the MANIFEST: with tables 3 and 8 the next is
  // 9. A writable store has already deleted unlisted files, so a higher number cannot meet an old
  // file.
  nextFileID_.store(maxFileID + 1, std::memory_order_relaxed);
  for (size_t i = 0; i < levels_.size(); ++i) levels_[i]->initTables(std::move(tables[i]));

  if (auto r = validate(); !r) {
    (void)cleanupLevels();
    return Fail(y::Wrap(r.error(), "Level validation"));
  }
  // Files were removed, or the MANIFEST was just created. A read-only store
  // changed nothing.
  if (!opt_.ReadOnly) {
    // A removed or newly created name is sure to survive a crash only once the directory itself is
    // synced.
    if (auto r = y::syncDir(opt_.Dir); !r) {
      (void)close();
      return r;
    }
  }
  return {};
}

}  // namespace kiv::qebdb
