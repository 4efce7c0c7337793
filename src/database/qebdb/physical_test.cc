/*
 * Runs staging, archiving, extraction and crash clean-up on real temporary directories and judges
 * them by directory listings, file bytes and error texts. MakeStoreDir builds the small store most
 * tests start from; a dangling symlink plays a file that vanishes after listing, because it is
 * listed but cannot be opened. MakeTar forges archives with entries that must be refused, and
 * PhysObject builds a stored snapshot for the extraction tests, which read it back from an
 * in-memory backend. Messages are compared literally, so rewording one in the tested code breaks a
 * test here.
 */
#include "database/qebdb/physical.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "age/x25519.h"
#include "database/qebdb/blob.h"
#include "database/qebdb/mem_backend_test.h"
#include "database/qebdb/object_keys.h"
#include "database/qebdb/testutil_test.h"

namespace kiv::database::qebdb {
namespace {

using testing::Entries;
using testing::MemBackend;
using testing::ReadFile;
using testing::RunCmd;
using testing::TempDir;
using testing::WriteFile;

std::string Text(const Error& e) { return std::string(e.message()); }

// A store directory as the store leaves it, plus what staging skips.
void MakeStoreDir(const std::string& dir) {
  // Creating "sub" creates `dir` as well, so callers pass a path that need not exist yet.
  std::filesystem::create_directories(dir + "/sub");
  WriteFile(dir + "/MANIFEST", "table 1\n");
  // 5000 bytes are nine full 512-byte tar blocks and 392 bytes more, so archiving this file also
  // exercises the padding of a last block.
  WriteFile(dir + "/000001.sst", std::string(5000, 't'));
  WriteFile(dir + "/000002.vlog", "vlog data");
  // Tables and value logs have six digits, memtable logs five. In a listing "000002.vlog"
  // therefore sorts before "00001.mem": the fifth character decides, '0' against '1'. The expected
  // lists below rely on this.
  WriteFile(dir + "/00001.mem", "wal");
  WriteFile(dir + "/LOCK", "123\n");
  WriteFile(dir + "/old.qebsnap", "skip");
  WriteFile(dir + "/sub/inner", "skip");
}

TEST(PhysicalTest, CopySparseKeepsHoles) {
  TempDir t;
  struct Case {
    const char* name;
    off_t size;
    // Offset and length of each extent; whatever they do not cover up to `size` becomes a hole.
    std::vector<std::pair<off_t, size_t>> data;  // extents written
  };
  const Case cases[] = {
      {"data then hole", 1 << 20, {{0, 4096}}},
      {"hole then data", 1 << 20, {{512 << 10, 8192}}},
      {"only a hole", 1 << 20, {}},
      {"empty", 0, {}},
      {"dense", 100000, {{0, 100000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = t / "src", dst = t / "dst";
    std::filesystem::remove(src);
    const int fd = ::open(src.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [at, n] : c.data) {
      std::string b(n, 'x');
      // The pattern repeats every 26 bytes, which does not divide 4096, so data displaced by one
      // such block shows: 'o' would stand where 'a' belongs (4096 mod 26 is 14).
      for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i % 26));
      ASSERT_EQ(::pwrite(fd, b.data(), n, at), static_cast<ssize_t>(n));
    }
    // Sets the final length without writing, which leaves a hole behind the last extent, or makes
    // the whole file one when there is no extent.
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
    // With a hole at the start nothing gets written there, so this text would survive in the copy
    // if the destination were not truncated first.
    WriteFile(dst, "old content that must go");
    ASSERT_TRUE(copyFile(src, dst));
    EXPECT_EQ(ReadFile(dst), ReadFile(src));
    // Comparing contents cannot reveal a filled hole, since holes read as zeros, so the allocated
    // blocks are counted too. st_blocks is in units of 512 bytes; with 4096 bytes written the
    // limit is 69632, far below the file's length of 1 MiB.
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size);
    size_t written = 0;
    for (const auto& e : c.data) written += e.second;
    // Holes stay holes (with room for the file system's block rounding).
    EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, written + 64 * 1024);
  }
  EXPECT_FALSE(copyFile(t / "missing", t / "dst"));
}

TEST(PhysicalTest, CopyLSMDirTakesStoreFilesOnly) {
  TempDir t;
  MakeStoreDir(t / "db");
  std::filesystem::create_directory(t / "copy");
  // Memtable logs moved aside are not the store's; files whose names merely
  // resemble theirs are copied.
  WriteFile(t / "db/00003.mem.stale", "skip");
  WriteFile(t / "db/00004.mem.stale.2", "skip");
  // Only the exact ending counts: ".stale" alone or with a number after it, as in ".stale.2", is
  // left out, while ".stalest" and ".stale.x" are ordinary names.
  WriteFile(t / "db/00005.mem.stalest", "other");
  WriteFile(t / "db/00006.mem.stale.x", "other");
  ASSERT_TRUE(copyLSMDir(t / "db", t / "copy"));
  EXPECT_EQ(Entries(t / "copy"), (std::vector<std::string>{"000001.sst", "000002.vlog", "00001.mem",
                                                           "00005.mem.stalest", "00006.mem.stale.x", "MANIFEST"}));
  EXPECT_EQ(ReadFile(t / "copy/000001.sst"), std::string(5000, 't'));
}

TEST(PhysicalTest, ManifestIsCopiedFirst) {
  TempDir t;
  MakeStoreDir(t / "db");
  // A table that vanishes (here: a dangling link) fails the copy after the
  // MANIFEST, which comes first, and before the tables named after it.
  ASSERT_EQ(::symlink((t / "gone").c_str(), (t / "db/000000.sst").c_str()), 0);
  std::filesystem::create_directory(t / "copy");
  // No table callback is given, so only the copying itself can fail here.
  auto r = copyLSMDir(t / "db", t / "copy");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Text(r.error()).starts_with("copy 000000.sst: open ")) << Text(r.error());
  // By name alone MANIFEST would come last, as 'M' sorts after the digits; finding it here alone
  // proves that it went first. It also shows that a failed copy leaves its partial result in the
  // destination.
  EXPECT_EQ(Entries(t / "copy"), (std::vector<std::string>{"MANIFEST"}));
}

// Tables and memtable logs point into the value logs, so those are copied
// after them; a value log that begins during the copy fails the attempt.
TEST(PhysicalTest, ValueLogsAreCopiedLast) {
  TempDir t;
  MakeStoreDir(t / "db");
  ASSERT_EQ(::symlink((t / "gone").c_str(), (t / "db/000000.vlog").c_str()), 0);
  std::filesystem::create_directory(t / "copy");
  auto r = copyLSMDir(t / "db", t / "copy");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Text(r.error()).starts_with("copy 000000.vlog: open ")) << Text(r.error());
  // 000000.vlog is the first name in the directory, so the table and the memtable log can only be
  // here if the value logs wait until the end.
  EXPECT_EQ(Entries(t / "copy"), (std::vector<std::string>{"000001.sst", "00001.mem", "MANIFEST"}));
  // Removes the link itself, which makes the store copyable again for the second half.
  std::filesystem::remove(t / "db/000000.vlog");

  int calls = 0;
  // The callback runs inside copyLSMDir after the directory was listed, which makes it the place
  // to change the store in mid-copy. Only the first call adds a file; the count goes on into
  // stagePhysical below, whose calls add nothing.
  manifestTablesFn tables = [&](const std::string&) -> Result<std::vector<uint64_t>> {
    if (++calls == 1) WriteFile(t / "db/000003.vlog", "new values");
    // Table 1 was copied, so the table check passes and the new value log is the sole cause of the
    // failure.
    return std::vector<uint64_t>{1};
  };
  std::filesystem::create_directory(t / "copy2");
  r = copyLSMDir(t / "db", t / "copy2", tables);
  ASSERT_FALSE(r);
  EXPECT_EQ(Text(r.error()), "value log 000003.vlog began during the copy");
  // 000003.vlog exists before this listing is taken, so it is copied like the others and no longer
  // counts as new.
  ASSERT_TRUE(stagePhysical(t / "db", t / "db.qebsnap", tables));
  EXPECT_EQ(Entries(t / "db.qebsnap"),
            (std::vector<std::string>{"000001.sst", "000002.vlog", "000003.vlog", "00001.mem", "MANIFEST"}));
}

TEST(PhysicalTest, StagingRetriesThenGivesUp) {
  TempDir t;
  MakeStoreDir(t / "db");
  // The link stays for every attempt, so retrying cannot help and the final error has to carry the
  // cause from an attempt.
  ASSERT_EQ(::symlink((t / "gone").c_str(), (t / "db/000009.sst").c_str()), 0);
  auto r = stagePhysical(t / "db", t / "db.qebsnap");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Text(r.error()).starts_with(
      "could not stage a consistent copy after retries: copy 000009.sst: open "))
      << Text(r.error());
}

TEST(PhysicalTest, StagingChecksTheCopiedManifest) {
  TempDir t;
  MakeStoreDir(t / "db");
  // The copied MANIFEST names a table that was not there when listed: the
  // attempt fails, and the next, which sees it, succeeds.
  int calls = 0;
  manifestTablesFn tables = [&](const std::string& path) -> Result<std::vector<uint64_t>> {
    // The ids must be read from the copy: the store's own MANIFEST may have moved on since it was
    // copied.
    EXPECT_EQ(path, t / "db.qebsnap/MANIFEST");
    ++calls;
    if (calls == 1) return std::vector<uint64_t>{1, 5};
    return std::vector<uint64_t>{1};
  };
  ASSERT_TRUE(stagePhysical(t / "db", t / "db.qebsnap", tables));
  // Two calls show both that the failed attempt was repeated and that the first whole copy ended
  // the loop.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Entries(t / "db.qebsnap"),
            (std::vector<std::string>{"000001.sst", "000002.vlog", "00001.mem", "MANIFEST"}));

  manifestTablesFn missing = [](const std::string&) -> Result<std::vector<uint64_t>> {
    return std::vector<uint64_t>{3};
  };
  // The stage of the success above still exists; staging has to start it afresh, not fail on it.
  auto r = stagePhysical(t / "db", t / "db.qebsnap", missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(Text(r.error()),
            "could not stage a consistent copy after retries: MANIFEST names table 000003.sst, "
            "which was not copied");
}

TEST(PhysicalTest, CheckStagedTables) {
  const std::vector<std::string> copied = {"MANIFEST", "000001.sst", "000012.sst", "000003.vlog"};
  struct Case {
    std::vector<uint64_t> ids;
    bool ok;
  };
  // An empty list passes, and one missing id fails the whole list. Id 3 fails although 000003.vlog
  // was copied, because only the ".sst" name counts. Six digits are a minimum width, so 1234567 is
  // looked up as "1234567.sst".
  const Case cases[] = {{{}, true}, {{1, 12}, true}, {{1, 2}, false}, {{3}, false},
                        {{1234567}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(checkStagedTables(c.ids, copied).has_value(), c.ok) << c.ids.size();
  }
}

TEST(PhysicalTest, ArchiveIsUstarForStandardTar) {
  TempDir t;
  MakeStoreDir(t / "db");
  // Reduces the directory to what a stage would hold, but keeps LOCK, which tarDir has to leave
  // out by itself.
  std::filesystem::remove_all(t / "db/sub");
  std::filesystem::remove(t / "db/old.qebsnap");
  std::vector<uint8_t> tar;
  bufferWriter w(tar);
  auto n = tarDir(w, t / "db");
  ASSERT_TRUE(n) << n.error().message();
  // Content only, in name order: table, value log, memtable log, MANIFEST, 5020 bytes in all.
  // Headers and padding are not counted, nor are the four bytes of LOCK.
  EXPECT_EQ(*n, 5000 + 9 + 3 + 8);
  // ustar magic of the first header, and the end-of-archive blocks.
  ASSERT_GE(tar.size(), 1024u);
  EXPECT_EQ(std::string(tar.begin() + 257, tar.begin() + 262), "ustar");
  WriteFile(t / "a.tar", std::string(tar.begin(), tar.end()));

  auto listed = RunCmd("tar -tvf " + (t / "a.tar"));
  ASSERT_EQ(listed.status, 0);
  std::istringstream lines(listed.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    // The leading '-' marks a regular file and the rest is mode 0644, whatever mode the source
    // file had.
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    // The name is the last field of a listing line; cutting at the last space works because these
    // names contain none.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"000001.sst", "000002.vlog", "00001.mem", "MANIFEST"}));

  std::filesystem::create_directory(t / "x");
  // The standard program and untarInto both unpack the archive, so a mistake shared by tarDir and
  // untarInto cannot cancel itself out.
  ASSERT_EQ(RunCmd("tar -xf " + (t / "a.tar") + " -C " + (t / "x")).status, 0);
  std::filesystem::create_directory(t / "y");
  ASSERT_TRUE(untarInto(tar, t / "y"));
  for (const auto& name : names) {
    EXPECT_EQ(ReadFile(t / ("x/" + name)), ReadFile(t / ("db/" + name))) << name;
    EXPECT_EQ(ReadFile(t / ("y/" + name)), ReadFile(t / ("db/" + name))) << name;
  }
  EXPECT_EQ(Entries(t / "y"), names);
}

// One entry for MakeTar to write; the defaults describe an empty regular file.
struct Member {
  std::string name;
  unsigned type = AE_IFREG;
  std::string content;
  std::string link;  // symlink target or hardlink source
  // Kept apart from `type` because a hard link's entry still has the regular file type; only its
  // link target tells it from a file.
  bool hardlink = false;
};

// Builds an archive in memory from `ms`, in that order. Together the entries must fit into the 1
// MiB buffer allocated up front.
std::vector<uint8_t> MakeTar(const std::vector<Member>& ms) {
  std::vector<uint8_t> out(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  // This format writes plain ustar headers and adds pax records only for entries that ustar cannot
  // express.
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& m : ms) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
    if (m.hardlink) archive_entry_set_hardlink(e, m.link.c_str());
    // Links, directories and fifos carry no content, so their size is 0 and no data follows the
    // header.
    archive_entry_set_size(e, m.type == AE_IFREG && !m.hardlink ? m.content.size() : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG && !m.hardlink) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing writes the end-of-archive blocks and updates `used`, so the buffer may be cut only
  // afterwards.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

TEST(PhysicalTest, UntarNeverLeavesTheDirectory) {
  TempDir t;
  // Goes ahead of each bad entry, to show that extraction stops at the bad one and that earlier
  // entries are already written by then.
  const Member good{"MANIFEST", AE_IFREG, "ok", "", false};
  struct Case {
    Member bad;
    std::string want;
  };
  // Names are checked before types: the directory fails on its name because libarchive appends a
  // slash to it. The test for ".." looks anywhere in the name, so "a..b" is refused although it
  // would stay inside.
  const Case cases[] = {
      {{"sub/file", AE_IFREG, "x", "", false}, "untar: unsafe name \"sub/file\""},
      {{"../escape", AE_IFREG, "x", "", false}, "untar: unsafe name \"../escape\""},
      {{"/tmp/abs", AE_IFREG, "x", "", false}, "untar: unsafe name \"/tmp/abs\""},
      {{"a..b", AE_IFREG, "x", "", false}, "untar: unsafe name \"a..b\""},
      {{"..", AE_IFREG, "x", "", false}, "untar: unsafe name \"..\""},
      {{"link", AE_IFLNK, "", "/etc/passwd", false}, "untar: entry \"link\" is not a regular file"},
      {{"hard", AE_IFREG, "", "MANIFEST", true}, "untar: entry \"hard\" is not a regular file"},
      {{"dir", AE_IFDIR, "", "", false}, "untar: unsafe name \"dir/\""},
      {{"fifo", AE_IFIFO, "", "", false}, "untar: entry \"fifo\" is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad.name);
    const std::string dir = t / "out";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    auto r = untarInto(MakeTar({good, c.bad}), dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(Text(r.error()), c.want);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"MANIFEST"}));
  }
  // "../escape" would have landed beside "out", so the parent directory is listed as well.
  EXPECT_EQ(Entries(t.path()), (std::vector<std::string>{"out"}));

  // A link already in the directory is not followed.
  const std::string dir = t / "linked";
  std::filesystem::create_directory(dir);
  WriteFile(t / "outside", "keep");
  ASSERT_EQ(::symlink((t / "outside").c_str(), (dir + "/MANIFEST").c_str()), 0);
  EXPECT_FALSE(untarInto(MakeTar({good}), dir));
  EXPECT_EQ(ReadFile(t / "outside"), "keep");

  // An entry with holes (the standard program's sparse form) is not ours.
  {
    const int fd = ::open((t / "holes").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 1 << 20), 4);
    ::close(fd);
    // With -C the entry is called just "holes", which passes the name check, so the refusal comes
    // from its sparse form.
    ASSERT_EQ(RunCmd("tar --sparse --format=pax -cf " + (t / "sparse.tar") + " -C " + t.path() + " holes").status, 0);
    const std::string b = ReadFile(t / "sparse.tar");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    auto r = untarInto(std::vector<uint8_t>(b.begin(), b.end()), dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(Text(r.error()), "untar: entry \"holes\" is sparse");
    std::filesystem::remove(t / "holes");
    std::filesystem::remove(t / "sparse.tar");
  }

  // Damaged input fails instead of being taken for an end.
  auto whole = MakeTar({{"f", AE_IFREG, std::string(3000, 'z'), "", false}});
  // The header takes 512 bytes, so 2048 keeps 1536 of the 3000 content bytes and the archive ends
  // inside the entry.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 2048);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  EXPECT_FALSE(untarInto(cut, dir));
  // 600 bytes fill more than one 512-byte block, so there is a full block to read as a header, and
  // it is not a valid one.
  EXPECT_FALSE(untarInto(std::vector<uint8_t>(600, 'g'), dir));
}

// A log sized ahead of its data ends where its data ends in the archive;
// holes before data stay zeros of the full length.
TEST(PhysicalTest, ArchiveLeavesOutTrailingHoles) {
  TempDir t;
  std::filesystem::create_directory(t / "db");
  const std::string head(4096, 'v');
  {
    const int fd = ::open((t / "db/000001.vlog").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), 4096);
    ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
    ::close(fd);
    const int fd2 = ::open((t / "db/00002.mem").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd2, 0);
    // Four bytes at the very end of a 1 MiB file: the hole lies before data, so the file must keep
    // its full length.
    ASSERT_EQ(::pwrite(fd2, "tail", 4, (1 << 20) - 4), 4);
    ::close(fd2);
  }
  std::vector<uint8_t> tar;
  bufferWriter w(tar);
  auto n = tarDir(w, t / "db");
  ASSERT_TRUE(n) << n.error().message();
  std::filesystem::create_directory(t / "x");
  ASSERT_TRUE(untarInto(tar, t / "x"));
  const std::string vlog = ReadFile(t / "x/000001.vlog");
  // An extracted length of 4096 means the trailing hole was dropped. The count is then 4096 for
  // the value log plus 1048576 for the memtable log.
  if (vlog.size() == head.size()) {
    EXPECT_EQ(*n, 4096 + (1 << 20));
  } else {
    // A file system without hole seeking: the whole length.
    EXPECT_EQ(vlog, ReadFile(t / "db/000001.vlog"));
  }
  EXPECT_TRUE(vlog.starts_with(head));
  EXPECT_EQ(ReadFile(t / "x/00002.mem"), ReadFile(t / "db/00002.mem"));
}

// A physical snapshot object as the replicator writes it.
std::vector<uint8_t> PhysObject(const std::string& dir, std::shared_ptr<age::Recipient> r,
                                bool compress) {
  std::vector<uint8_t> buf;
  // A null recipient means no encryption. The extension the caller passes to physExt has to state
  // the same choices as `r` and `compress`.
  auto l = blobLayers::Open(buf, std::move(r), compress);
  EXPECT_TRUE(tarDir((*l)->top(), dir));
  // The compressor ends first, because its last bytes still have to pass through the encryption
  // beneath it.
  EXPECT_TRUE((*l)->closeCompressor());
  EXPECT_TRUE((*l)->closeEncryption());
  return buf;
}

TEST(PhysicalTest, ExtractMovesOnlyAWholeSnapshotIntoPlace) {
  TempDir t;
  MakeStoreDir(t / "db");
  // Takes away what a snapshot does not bring back, LOCK included, so that the extracted directory
  // can be compared with this one entry by entry.
  std::filesystem::remove_all(t / "db/sub");
  std::filesystem::remove(t / "db/old.qebsnap");
  std::filesystem::remove(t / "db/LOCK");
  MemBackend be;
  auto id = *age::GenerateX25519Identity();

  // Nothing stored: version 0, the directory untouched.
  std::filesystem::create_directory(t / "dest");
  EXPECT_EQ(*extractLatestPhysical({}, be, "p", id, t / "dest"), 0u);

  // Version 5 is stored before the table changes and version 9 after, so the text "newer" tells
  // which of the two was extracted.
  ASSERT_TRUE(be.Put({}, objectKey("p", physDir, 5, physExt(true, false)), PhysObject(t / "db", nullptr, true)));
  WriteFile(t / "db/000001.sst", "newer");
  ASSERT_TRUE(be.Put({}, objectKey("p", physDir, 9, physExt(true, true)),
                     PhysObject(t / "db", id->Recipient(), true)));
  auto v = extractLatestPhysical({}, be, "p", id, t / "dest");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 9u);
  EXPECT_EQ(Entries(t / "dest"), Entries(t / "db"));
  EXPECT_EQ(ReadFile(t / "dest/000001.sst"), "newer");
  EXPECT_EQ(Entries(t.path()), (std::vector<std::string>{"db", "dest"}));

  // Encrypted without an identity.
  std::filesystem::remove_all(t / "dest");
  auto noId = extractLatestPhysical({}, be, "p", nullptr, t / "dest");
  ASSERT_FALSE(noId);
  // Version 5 is not encrypted and could be read, but the newest snapshot is the only candidate:
  // there is no falling back to an older one.
  EXPECT_EQ(Text(noId.error()),
            "physical snapshot p/phys/00000000000000000009.qtar.zst.age is encrypted but no "
            "identity set");

  // A damaged newest snapshot leaves the directory as it was, with no
  // half-extracted sibling behind.
  auto obj = PhysObject(t / "db", nullptr, false);
  // Without compression and encryption the object is the archive itself. 000001.sst, now five
  // bytes long, takes a header and one padded block, and the next header ends at byte 1536. The
  // cut thus falls after one whole file, just before the content of 000002.vlog.
  obj.resize(1536);
  ASSERT_TRUE(be.Put({}, objectKey("p", physDir, 10, physExt(false, false)), obj));
  std::filesystem::create_directory(t / "dest");
  auto bad = extractLatestPhysical({}, be, "p", id, t / "dest");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Text(bad.error()).starts_with("untar p/phys/00000000000000000010.qtar: ")) << Text(bad.error());
  EXPECT_TRUE(Entries(t / "dest").empty());
  EXPECT_EQ(Entries(t.path()), (std::vector<std::string>{"db", "dest"}));

  // A directory that gained an entry meanwhile is not replaced.
  ASSERT_TRUE(be.Put({}, objectKey("p", physDir, 11, physExt(false, false)), PhysObject(t / "db", nullptr, false)));
  // The snapshot just stored is whole and the newest, so the entry in the directory is the only
  // reason left to fail.
  WriteFile(t / "dest/KEEP", "mine");
  EXPECT_FALSE(extractLatestPhysical({}, be, "p", id, t / "dest"));
  EXPECT_EQ(Entries(t / "dest"), (std::vector<std::string>{"KEEP"}));
  EXPECT_EQ(Entries(t.path()), (std::vector<std::string>{"db", "dest"}));
}

// A crash in the middle of a hydrate leaves its temporary directory and
// what it had moved in; the next start removes them, unless a store has
// opened there since (it holds a MANIFEST), and then only the temporary
// directory goes.
TEST(PhysicalTest, LeftoversOfAnInterruptedHydrate) {
  TempDir t;
  MakeStoreDir(t / "db");
  std::filesystem::remove_all(t / "db/sub");
  std::filesystem::remove(t / "db/old.qebsnap");
  std::filesystem::remove(t / "db/LOCK");
  MemBackend be;
  ASSERT_TRUE(be.Put({}, objectKey("p", physDir, 7, physExt(true, false)), PhysObject(t / "db", nullptr, true)));

  const std::string dest = t / "dest";
  const std::string temp = dest + "/" + std::string(hydrateTempPrefix) + "a1b2c3";
  std::filesystem::create_directories(temp);
  // A MANIFEST inside the temporary directory does not count as an opened store; only one directly
  // in `dest` does.
  WriteFile(temp + "/MANIFEST", "half");
  // Differs from the snapshot's table, so the comparison after the hydrate shows that the file
  // came from the snapshot and is not this leftover.
  WriteFile(dest + "/000001.sst", "moved before the crash");
  ASSERT_TRUE(removeHydrateLeftovers(dest));
  EXPECT_TRUE(Entries(dest).empty());
  // Extraction demands an empty directory, so this works only because the leftovers were removed
  // before.
  auto v = extractLatestPhysical({}, be, "p", nullptr, dest);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, 7u);
  EXPECT_EQ(Entries(dest), Entries(t / "db"));
  EXPECT_EQ(ReadFile(dest + "/000001.sst"), ReadFile(t / "db/000001.sst"));

  // A store opened here since: its files stay.
  std::filesystem::create_directories(temp);
  // The hydrate above put a MANIFEST into `dest`, which now stands for an opened store. This name
  // also exists in `dest`, where it must survive.
  WriteFile(temp + "/000002.vlog", "left behind");
  ASSERT_TRUE(removeHydrateLeftovers(dest));
  EXPECT_EQ(Entries(dest), Entries(t / "db"));
  // Nothing left by a hydrate: nothing to do.
  ASSERT_TRUE(removeHydrateLeftovers(dest));
  EXPECT_EQ(Entries(dest), Entries(t / "db"));
  // A directory that does not exist is no error, so the clean-up can run before the store was ever
  // created.
  EXPECT_TRUE(removeHydrateLeftovers(t / "missing"));

  // The extraction itself never leaves its temporary directory behind.
  std::filesystem::remove_all(dest);
  auto again = extractLatestPhysical({}, be, "p", nullptr, dest);
  ASSERT_TRUE(again);
  EXPECT_EQ(Entries(dest), Entries(t / "db"));
}

}  // namespace
}  // namespace kiv::database::qebdb
