/*
 * Exercises the MANIFEST log from outside: it builds files byte by byte or through a real open,
 * opens them again and compares the replayed table set, the file bytes and the error text with
 * literal expectations. The fixture gives a test its own directory, options and captured warnings;
 * changes go in through Add or addChanges, and Replayed reads them back with a second, read-only
 * open while the first may still hold the file. Crash cases are made by cutting or altering saved
 * bytes, failure cases by a scoped hook that fails chosen file operations. Since a read-write open
 * may cut the file, checks that need the torn bytes run before it.
 */
#include "qebdb/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc32c/crc32c.h"
#include "qebdb/pb/errors.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using Bytes = std::vector<uint8_t>;
using Tables = std::map<uint64_t, TableManifest>;

// A file that is missing or cannot be opened reads as an empty vector, so a size or byte
// comparison fails without an exception.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Truncation matters when a shorter file replaces a longer one, as old bytes would otherwise
// remain as a tail. The stream is flushed and closed on return, so the next open sees all the
// bytes.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Takes the top byte first: 0x01020304 is appended as 01 02 03 04.
void PutBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// The magic text and default version are literals here, not magicText and magicVersion, so
// changing those constants makes the byte comparisons fail.
Bytes Header(uint16_t ext = 0, uint16_t version = 8) {
  return {0x5A, 0x61, 0x72, 0x75, static_cast<uint8_t>(ext >> 8), static_cast<uint8_t>(ext),
          static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
}
// A record written independently of the code under test.
Bytes Record(const Bytes& body) {
  Bytes r;
  // The length counts the body alone, not the 8 bytes of length and checksum before it: a 4-byte
  // body makes a 12-byte record.
  PutBE32(r, static_cast<uint32_t>(body.size()));
  PutBE32(r, crc32c::Checksum(body));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
// The body goes through the store's own Marshal, so only the framing around it is independent. It
// takes 4 bytes plus 36 per change; no changes gives four zero bytes.
Bytes Body(std::vector<pb::ManifestChange> changes) {
  pb::ManifestChangeSet s;
  s.Changes = std::move(changes);
  return s.Marshal();
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The level is unsigned here but passes through an int, so 0xFFFFFFFF travels as -1 and has to
// come back as 4294967295 in the refusal message.
pb::ManifestChange Create(uint64_t id, uint32_t level, uint64_t key = 0, uint32_t compression = 0) {
  return newCreateChange(id, static_cast<int>(level), key, compression);
}
pb::ManifestChange Delete(uint64_t id) { return newDeleteChange(id); }

// The table set, after checking that Levels agrees with Tables.
Tables TablesOf(const Manifest& m) {
  Tables t(m.Tables.begin(), m.Tables.end());
  // This direction finds an id that a level lists but Tables lacks or places elsewhere. contains()
  // has to come first, because t[id] on a missing id would insert a default entry and hide the
  // mismatch.
  for (size_t l = 0; l < m.Levels.size(); ++l) {
    for (uint64_t id : m.Levels[l].Tables) {
      EXPECT_TRUE(t.contains(id) && t[id].Level == l) << "table " << id << " on level " << l;
    }
  }
  // The other direction finds a table missing from the level it claims. Level is checked against
  // the size before it is used as an index.
  for (const auto& [id, tm] : t) {
    EXPECT_TRUE(tm.Level < m.Levels.size() && m.Levels[tm.Level].Tables.contains(id)) << "table " << id;
  }
  return t;
}

// Holds one test's directory, options and warnings. Tests change opt_ before opening, since Open
// and TryOpen read it at the time of the call.
class ManifestTest : public testing::Test {
 protected:
  // Keeps the warning lines.
  struct WarningLog final : Logger {
    // Keeps a plain pointer to the fixture, so no store or options copy holding this logger may
    // log after the fixture is gone.
    explicit WarningLog(ManifestTest* t) : t(t) {}
    void Debugf(std::string_view, fmt::format_args) override {}
    void Errorf(std::string_view, fmt::format_args) override {}
    void Infof(std::string_view, fmt::format_args) override {}
    void Warningf(std::string_view format, fmt::format_args args) override {
      std::lock_guard l(t->mu_);
      t->warnings_.push_back(fmt::vformat(format, args));
    }
    ManifestTest* t;
  };

  // Process id and test name keep parallel runs apart. Removing the directory first clears what a
  // run that never reached TearDown left behind.
  void SetUp() override {
    dir_ = testing::TempDir() + "qebdb_manifest_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    opt_.Dir = dir_;
    opt_.Logger = std::make_shared<WarningLog>(this);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name = manifestFilename) const { return dir_ + "/" + name; }

  // Calls the lower-level open so that a test can pick the rewrite threshold; a small one makes
  // rewrites happen after a few deletions.
  openedManifest Open(int threshold = manifestDeletionsRewriteThreshold, bool readOnly = false) {
    auto r = helpOpenOrCreateManifestFile(dir_, readOnly, opt_.ExternalMagicVersion, threshold, opt_);
    EXPECT_TRUE(r) << r.error().message();
    return std::move(*r);
  }
  // Returns the Result unchecked so that callers can examine failures. ReadOnly is set on a copy,
  // so later opens with opt_ are not affected.
  Result<openedManifest> TryOpen(bool readOnly = false) {
    Options o = opt_;
    o.ReadOnly = readOnly;
    return openOrCreateManifestFile(o);
  }
  // The table set a fresh open replays from the file, read-only so that the
  // file stays as it is.
  Tables Replayed() {
    auto r = TryOpen(true);
    EXPECT_TRUE(r) << r.error().message();
    // A failed open has already been recorded as a test failure; the empty set avoids reading a
    // Result that holds no value.
    return r ? TablesOf(r->manifest) : Tables{};
  }
  // A failed ASSERT here leaves this helper only, and the calling test carries on.
  void Add(manifestFile& mf, std::vector<pb::ManifestChange> changes) {
    auto r = mf.addChanges(changes, opt_);
    ASSERT_TRUE(r) << r.error().message();
  }

  std::string dir_;
  Options opt_;
  // Guards warnings_, as the logger can be called from whichever thread applies a change.
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

TEST_F(ManifestTest, FreshFileIsTwentyBytes) {
  {
    auto o = Open();
    EXPECT_TRUE(o.manifest.Tables.empty());
    EXPECT_TRUE(o.mf->close());
  }
  // Eight bytes of header, the length 4, the checksum of the body, then the body: four zero bytes
  // for a set of no changes.
  const Bytes want{0x5A, 0x61, 0x72, 0x75, 0, 0, 0, 8, 0, 0, 0, 4, 0x48, 0x67, 0x4B, 0xC7, 0, 0, 0, 0};
  EXPECT_EQ(ReadFile(Path()), want);
  // Ties the helpers to the literal bytes, which lets the other tests build their expected files
  // from Header, Record and Body.
  EXPECT_EQ(Cat({Header(), Record(Body({}))}), want);
  EXPECT_FALSE(std::filesystem::exists(Path(manifestRewriteFilename)));

  auto again = Open();
  EXPECT_TRUE(again.manifest.Tables.empty());
  EXPECT_EQ(again.manifest.Creations, 0);
  // Reopening replays the empty change set and adds nothing, so the size stays at 20.
  EXPECT_EQ(ReadFile(Path()).size(), 20u);
}

TEST_F(ManifestTest, ExternalMagicIsWrittenBigEndian) {
  // The two bytes differ, so a swapped order would show: they must appear as 01 02 right after the
  // magic text.
  opt_.ExternalMagicVersion = 0x0102;
  // The returned object is destroyed at once without close(), so the header and first record must
  // already be in the file by the time the open returns.
  Open();
  EXPECT_EQ(ReadFile(Path()), Cat({Header(0x0102), Record(Body({}))}));
}

TEST_F(ManifestTest, ChangesReplayInOrder) {
  {
    auto o = Open();
    Add(*o.mf, {Create(1, 0), Create(2, 1, 5, 2)});
    Add(*o.mf, {Delete(1), Create(3, 6, 0, 1)});
    ASSERT_TRUE(o.mf->close());
  }
  auto o = Open();
  const Tables want{{2, {1, 5, 2}}, {3, {6, 0, 1}}};
  EXPECT_EQ(TablesOf(o.manifest), want);
  // These count the changes replayed, not the live tables: tables 1, 2 and 3 were created and 1
  // was deleted, which leaves two.
  EXPECT_EQ(o.manifest.Creations, 3);
  EXPECT_EQ(o.manifest.Deletions, 1);
  // Levels reaches up to the highest level used, so table 3 on level 6 gives 7 entries, with the
  // unused levels present but empty.
  ASSERT_EQ(o.manifest.Levels.size(), 7u);
  EXPECT_TRUE(o.manifest.Levels[0].Tables.empty());
  // The private copy is a clone: counts restart from the live tables.
  const Manifest copy = o.mf->manifestCopy();
  EXPECT_EQ(TablesOf(copy), want);
  EXPECT_EQ(copy.Creations, 2);
  EXPECT_EQ(copy.Deletions, 0);
}

TEST_F(ManifestTest, HeaderErrors) {
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  };
  const Case cases[] = {
      {"short", {0x5A, 0x61, 0x72}, "manifest has bad magic"},
      {"wrong magic", Cat({{0x5A, 0x61, 0x72, 0x76, 0, 0, 0, 8}, Record(Body({}))}), "manifest has bad magic"},
      {"version 7", Cat({Header(0, 7), Record(Body({}))}), "manifest has unsupported version: 7 (we support 8)."},
      {"external magic", Cat({Header(5), Record(Body({}))}),
       "cannot open DB because the external magic number doesn't match, expected: 0, version present in "
       "manifest: 5"},
  };
  for (const Case& c : cases) {
    WriteFile(Path(), c.file);
    for (bool readOnly : {false, true}) {
      auto r = TryOpen(readOnly);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    // A refused open must not touch the file, even in read-write mode, where an open may otherwise
    // cut or create it.
    EXPECT_EQ(ReadFile(Path()), c.file) << c.name;
  }
  WriteFile(Path(), {0x5A});
  auto r = TryOpen();
  ASSERT_FALSE(r);
  // The error must also match errBadMagic through Is, so callers need not compare text.
  EXPECT_TRUE(Is(r.error(), errBadMagic));
}

TEST_F(ManifestTest, CorruptRecordsFailTheOpen) {
  const Bytes good = Record(Body({Create(1, 0)}));
  Bytes flipped = good;
  // Index 20 lies past the 8-byte head and the first 12 body bytes. Length and stored checksum
  // stay as they were, so the checksum comparison is what has to fail.
  flipped[20] ^= 0x01;  // inside the body
  Bytes tooLong = Record(Body({}));
  // The length becomes 0x10000004 = 268,435,460 in a file of 8 + 12 = 20 bytes. A length above the
  // whole file size gets its own error and is not taken for a torn record.
  tooLong[0] = 0x10;  // length 2^28 + 4
  struct Case {
    const char* name;
    Bytes records;
    std::string want;
  };
  // The undecodable, duplicate, operation and level cases carry correct checksums, so they get
  // past the framing and fail in decoding or applying. Offset 8 in the expected text is the first
  // record, straight after the header.
  const Case cases[] = {
      {"flipped body byte", Cat({flipped, Record(Body({Create(2, 0)}))}), "manifest has checksum mismatch"},
      {"length beyond the file", tooLong,
       "Buffer length: 268435460 greater than file size: 20. Manifest file might be corrupted"},
      {"undecodable body", Record({1, 0, 0, 0}),
       "while replaying MANIFEST " + Path() + ": change set at offset 8 err: buffer too small for unmarshaling"},
      {"duplicate create", Cat({good, Record(Body({Create(1, 1)}))}), "MANIFEST invalid, table 1 exists"},
      {"unknown operation",
       Record(Body({pb::ManifestChange{.Id = 4, .Op = static_cast<pb::ManifestChange_Operation>(2)}})),
       "MANIFEST file has invalid manifestChange op"},
      {"level at MaxLevels", Record(Body({Create(9, 7)})),
       "MANIFEST invalid, table 9 has level 7, levels are below 7"},
      {"level above 255", Record(Body({Create(9, 300)})),
       "MANIFEST invalid, table 9 has level 300, levels are below 7"},
      {"level 2^32-1", Record(Body({Create(9, 0xFFFFFFFF)})),
       "MANIFEST invalid, table 9 has level 4294967295, levels are below 7"},
  };
  for (const Case& c : cases) {
    const Bytes file = Cat({Header(), c.records});
    WriteFile(Path(), file);
    for (bool readOnly : {false, true}) {
      auto r = TryOpen(readOnly);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    EXPECT_EQ(ReadFile(Path()), file) << c.name;
  }
  // The flipped record is now the last one. It is complete, so the bad checksum still fails the
  // open; it is not cut off as a torn tail.
  WriteFile(Path(), Cat({Header(), flipped}));
  auto r = TryOpen();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), errBadChecksum));
}

TEST_F(ManifestTest, ApplyManifestChange) {
  struct Case {
    const char* name;
    int64_t maxLevels;
    pb::ManifestChange change;
    std::string want;  // empty: applies
  };
  // The limit is the smaller of MaxLevels and 256, as a level is stored in 8 bits: with MaxLevels
  // 300, level 255 applies and 256 is refused with "below 256".
  const Case cases[] = {
      {"last level", 7, Create(2, 6), ""},
      {"MaxLevels", 7, Create(2, 7), "MANIFEST invalid, table 2 has level 7, levels are below 7"},
      {"8-bit level", 300, Create(2, 255), ""},
      {"beyond 8 bits", 300, Create(2, 256), "MANIFEST invalid, table 2 has level 256, levels are below 256"},
      {"existing id", 7, Create(1, 3), "MANIFEST invalid, table 1 exists"},
      {"bad op", 7, pb::ManifestChange{.Id = 2, .Op = static_cast<pb::ManifestChange_Operation>(9)},
       "MANIFEST file has invalid manifestChange op"},
  };
  for (const Case& c : cases) {
    Manifest m = createManifest();
    Options o = opt_;
    o.MaxLevels = c.maxLevels;
    // Table 1 on level 0 is the starting state, so a refused change must leave exactly one table
    // and one level.
    ASSERT_TRUE(applyManifestChange(m, Create(1, 0), o));
    auto r = applyManifestChange(m, c.change, o);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      // Levels grows to fit the new table: level 6 gives 7 entries, level 255 gives 256.
      EXPECT_EQ(m.Levels.size(), c.change.Level + 1) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want) << c.name;
      EXPECT_EQ(m.Tables.size(), 1u) << c.name;
      // A refusal must come before Levels is enlarged, or the failed change would leave empty
      // levels behind.
      EXPECT_EQ(m.Levels.size(), 1u) << c.name;
    }
  }
}

TEST_F(ManifestTest, DeletingAnUnknownTableWarnsAndCounts) {
  Manifest m = createManifest();
  ASSERT_TRUE(applyManifestChange(m, Create(1, 2), opt_));
  m.Levels[0].Tables.insert(7);  // a stray id on two levels
  m.Levels[2].Tables.insert(7);
  // Table 7 has no entry in Tables, yet the delete succeeds. It must also clear the id from both
  // levels; otherwise the check in TablesOf below would find it listed without a table.
  ASSERT_TRUE(applyManifestChange(m, Delete(7), opt_));
  EXPECT_EQ(warnings_, std::vector<std::string>{"MANIFEST delete: table 7 has already been removed"});
  EXPECT_EQ(m.Deletions, 1);
  EXPECT_EQ(TablesOf(m), (Tables{{1, {2, 0, 0}}}));

  ASSERT_TRUE(applyManifestChange(m, Delete(1), opt_));
  EXPECT_EQ(m.Deletions, 2);
  // Deleting a known table counts in the same way but adds no warning, so the number stays at 1.
  EXPECT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(m.Tables.empty());
  EXPECT_TRUE(m.Levels[2].Tables.empty());
}

TEST_F(ManifestTest, RefusedChangesWriteNothing) {
  auto o = Open();
  Add(*o.mf, {Create(1, 0)});
  const Bytes before = ReadFile(Path());
  // Each set starts with a valid Create(10, 0) and fails on its second change: an id that exists,
  // a level out of range, an id created earlier in the same set. Table 10 turning up in the copy
  // would mean a set was applied in part.
  for (auto bad : {std::vector{Create(10, 0), Create(1, 1)}, std::vector{Create(10, 0), Create(11, 7)},
                   std::vector{Create(10, 0), Create(10, 1)}}) {
    auto r = o.mf->addChanges(bad, opt_);
    EXPECT_FALSE(r);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(TablesOf(o.mf->manifestCopy()), (Tables{{1, {0, 0, 0}}}));
  }
  // Within one set a table may go and come back.
  Add(*o.mf, {Create(10, 0), Delete(10), Create(10, 2)});
  // The last change for table 10 wins, so it replays on level 2 and not on level 0.
  EXPECT_EQ(Replayed(), (Tables{{1, {0, 0, 0}}, {10, {2, 0, 0}}}));
}

TEST_F(ManifestTest, RewriteThresholds) {
  // Deletions 10,001 since open: with 1,000 tables left the file is
  // rewritten, with 1,001 it is appended to.
  for (int live : {1000, 1001}) {
    SCOPED_TRACE(live);
    std::filesystem::remove(Path());
    auto o = Open();
    std::vector<pb::ManifestChange> creates, deletes;
    // Creates 10,001 tables that will be deleted plus the ones that stay, so for 1,000 live tables
    // the ids run from 1 to 11,001.
    for (int i = 0; i < 10001 + live; ++i) creates.push_back(Create(static_cast<uint64_t>(i + 1), 1));
    for (int i = 0; i < 10001; ++i) deletes.push_back(Delete(static_cast<uint64_t>(i + 1)));
    Add(*o.mf, creates);
    Add(*o.mf, deletes);
    const Manifest copy = o.mf->manifestCopy();
    EXPECT_EQ(copy.Tables.size(), static_cast<size_t>(live));
    const size_t size = ReadFile(Path()).size();
    // In both runs 10,001 deletions exceed the threshold of 10,000, so the ratio of 10 decides: 10
    // x 1,000 = 10,000 is below 10,001, while 10 x 1,001 = 10,010 is not.
    if (live == 1000) {
      EXPECT_EQ(copy.Creations, 1000);
      EXPECT_EQ(copy.Deletions, 0);
      // One snapshot: header 8, record head 8, change count 4 and 36 per live table, 36,020 bytes
      // in all.
      EXPECT_EQ(size, 8 + 8 + 4 + 36 * 1000u);
    } else {
      EXPECT_EQ(copy.Creations, 10001 + live);
      EXPECT_EQ(copy.Deletions, 10001);
      // The fresh 20 bytes plus two appended records, one with all the creates and one with the
      // deletes.
      EXPECT_EQ(size, 20 + (8 + 4 + 36 * (10001u + live)) + (8 + 4 + 36 * 10001u));
    }
    EXPECT_FALSE(std::filesystem::exists(Path(manifestRewriteFilename)));
    EXPECT_EQ(Replayed(), TablesOf(copy));
    // Appends after a rewrite go to the new file.
    Add(*o.mf, {Create(999999, 0)});
    // The replay opens the file by name, so an append that went to the replaced file would be
    // missing here.
    EXPECT_EQ(Replayed().size(), static_cast<size_t>(live + 1));
  }
}

TEST_F(ManifestTest, ReadOnlyAndInMemory) {
  auto r = TryOpen(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no manifest found, required for read-only db");
  EXPECT_FALSE(std::filesystem::exists(Path()));

  // No Dir is set, and the directory must still be empty at the end of the test.
  Options mem;
  mem.InMemory = true;
  auto m = openOrCreateManifestFile(mem);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->manifest.Tables.empty());
  EXPECT_TRUE(m->mf->addChanges(std::vector{Create(1, 0)}, mem));
  // In memory, addChanges reports success but records nothing, so the copy stays empty after a
  // create.
  EXPECT_TRUE(m->mf->manifestCopy().Tables.empty());
  EXPECT_TRUE(m->mf->close());
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Every cut inside the last record, as a crash during its append leaves
// it: the complete records come back, a read-only open leaves the file be,
// and a read-write open cuts the torn record off and appends after it.
TEST_F(ManifestTest, EveryCutOfTheLastRecord) {
  uint64_t lastStart = 0;
  {
    auto o = Open();
    Add(*o.mf, {Create(1, 0), Create(2, 1, 3, 1)});
    // The size before the third record is appended is the offset where that record starts.
    lastStart = ReadFile(Path()).size();
    Add(*o.mf, {Delete(1), Create(4, 2)});
    ASSERT_TRUE(o.mf->close());
  }
  const Bytes full = ReadFile(Path());
  const Tables complete{{1, {0, 0, 0}}, {2, {1, 3, 1}}};
  // The first cut removes the whole last record, which leaves a clean end; the last one drops a
  // single byte.
  for (uint64_t cut = lastStart; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes torn(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    WriteFile(Path(), torn);
    // The read-only replay has to come first, because the read-write open below shortens the file.
    EXPECT_EQ(Replayed(), complete);
    EXPECT_EQ(ReadFile(Path()), torn);

    auto o = Open();
    EXPECT_EQ(TablesOf(o.manifest), complete);
    // The open itself makes the cut, before any append. Without it the new record would land
    // behind the torn bytes.
    EXPECT_EQ(ReadFile(Path()).size(), lastStart);
    Add(*o.mf, {Create(5, 3)});
    ASSERT_TRUE(o.mf->close());
    Tables want = complete;
    want[5] = {3, 0, 0};
    EXPECT_EQ(Replayed(), want);
  }
  WriteFile(Path(), full);
  // As a control, the uncut file does apply the last record: table 1 goes and table 4 appears.
  EXPECT_EQ(Replayed(), (Tables{{2, {1, 3, 1}}, {4, {2, 0, 0}}}));
}

// What a crash can leave after the last whole record, besides a cut: a
// file lengthened before its data reached the disk holds zeroes there, read
// as a record of length 0 (whose checksum matches its empty body) or as a
// record too short to be a change set. Each is a torn tail: a read-write
// open cuts it off, a read-only open leaves it.
TEST_F(ManifestTest, ZeroedAndShortTailsAreTorn) {
  const Bytes whole = Cat({Header(), Record(Body({Create(1, 0)})), Record(Body({Create(2, 1)}))});
  // The checksum matches these 3 bytes, so the length alone marks the record as torn: a change set
  // needs at least the 4 bytes of its count.
  Bytes lengthThree;
  PutBE32(lengthThree, 3);
  PutBE32(lengthThree, crc32c::Checksum(Bytes{1, 2, 3}));
  lengthThree.insert(lengthThree.end(), {1, 2, 3});
  struct Case {
    const char* name;
    Bytes tail;
  };
  const Case cases[] = {
      {"8 zero bytes", Bytes(8, 0)},
      {"12 zero bytes", Bytes(12, 0)},
      {"a record's worth of zero bytes", Bytes(8 + 4 + 36, 0)},
      {"3 zero bytes", Bytes(3, 0)},
      {"a body of 3 bytes", lengthThree},
      {"a length with zeroes after it", Bytes{0, 0, 0, 40, 0, 0, 0, 0, 0, 0}},
  };
  const Tables want{{1, {0, 0, 0}}, {2, {1, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Cat({whole, c.tail});
    WriteFile(Path(), file);
    EXPECT_EQ(Replayed(), want);
    EXPECT_EQ(ReadFile(Path()), file);
    auto o = Open();
    EXPECT_EQ(TablesOf(o.manifest), want);
    // Cut exactly at the end of the last whole record: nothing of the tail stays and neither
    // earlier record is lost.
    EXPECT_EQ(ReadFile(Path()), whole);
    Add(*o.mf, {Create(3, 2)});
    ASSERT_TRUE(o.mf->close());
    EXPECT_EQ(Replayed().size(), 3u);
  }
}

// A record that looks torn (too short, or reaching past the end) with a
// whole record after it is damage, not a torn tail: cutting there would
// forget the later tables, and the store would delete their files. The
// open fails, naming the file and both offsets, and changes nothing.
TEST_F(ManifestTest, DamagedRecordBeforeIntactOnesFailsTheOpen) {
  const Bytes first = Record(Body({Create(1, 0)}));
  const Bytes second = Record(Body({Create(2, 1), Create(3, 1)}));
  const Bytes third = Record(Body({Create(4, 2)}));
  // The first record is 8 + 4 + 36 = 48 bytes, so the second starts at 56. With two changes it is
  // 84 bytes long, which puts the third at 140.
  const uint64_t at = Header().size() + first.size();
  const uint64_t thirdAt = at + second.size();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    uint64_t intactAt;
  };
  const Case cases[] = {
      {"length reaching past the end",
       [&](Bytes& f) {
         // The file is 188 bytes, so the length becomes 187. That is too small for the "greater
         // than file size" error, but 56 + 8 + 187 = 251 runs past the end, which looks like a
         // torn append.
         const auto n = static_cast<uint32_t>(f.size() - 1);  // within the file's size, past its end
         for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
       },
       thirdAt},
      {"length zeroed", [&](Bytes& f) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(at), 4, 0); }, thirdAt},
      {"head zeroed", [&](Bytes& f) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(at), 8, 0); }, thirdAt},
      {"length 3", [&](Bytes& f) { f[at + 3] = 3; }, thirdAt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Cat({Header(), first, second, third});
    c.damage(file);
    WriteFile(Path(), file);
    for (bool readOnly : {false, true}) {
      auto r = TryOpen(readOnly);
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrDamagedRecord)) << r.error().message();
      EXPECT_EQ(r.error().message(),
                fmt::format("MANIFEST {}: the record at offset {} is damaged and an intact record follows at offset "
                            "{}; the file is not cut err: damaged record followed by intact data",
                            Path(), at, c.intactAt));
    }
    // A read-write open must not cut here either; the intact third record has to remain in the
    // file.
    EXPECT_EQ(ReadFile(Path()), file);
  }
}

// A write or sync that fails part-way through an append: the file is taken
// back to the last complete record and the private copy keeps none of the
// failed changes, so the file and the store agree and later appends replay.
TEST_F(ManifestTest, FailedAppendsLeaveTheLastCompleteRecord) {
  const size_t recordLen = 8 + 4 + 36 * 2;
  struct Case {
    const char* name;
    y::FileOp op;
    size_t partial;
  };
  // With a failing sync the whole record has been written, and it must still be taken out again.
  std::vector<Case> cases{{"sync fails", y::FileOp::Sync, 0}};
  // A record of two changes is 84 bytes, so the write stops after 0 to 83 of them, covering each
  // point inside the head and the body.
  for (size_t k = 0; k < recordLen; ++k) cases.push_back({"write fails", y::FileOp::Write, k});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.partial) + " bytes");
    std::filesystem::remove(Path());
    auto o = Open();
    Add(*o.mf, {Create(1, 0)});
    const Bytes good = ReadFile(Path());
    const std::string path = Path();
    {
      bool once = false;
      y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) {
        // Fails one matching operation on MANIFEST and lets the rest through, so the step that
        // restores the file can succeed.
        if (name != path || op != c.op || once) return y::FileFault{};
        once = true;
        return y::FileFault{.err = ENOSPC, .partial = c.partial};
      });
      auto r = o.mf->addChanges(std::vector{Create(2, 0), Delete(1)}, opt_);
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(Path()), good);
    EXPECT_EQ(TablesOf(o.mf->manifestCopy()), (Tables{{1, {0, 0, 0}}}));
    EXPECT_EQ(Replayed(), (Tables{{1, {0, 0, 0}}}));

    // Runs after the fault scope has ended. If torn bytes were left in between, this record would
    // not replay.
    Add(*o.mf, {Create(3, 1)});
    EXPECT_EQ(Replayed(), (Tables{{1, {0, 0, 0}}, {3, {1, 0, 0}}}));
  }
}

// When the torn bytes cannot be cut off either, the file still replays to
// the last complete record, and the next change (or close) rewrites it.
TEST_F(ManifestTest, TornAppendThatCannotBeUndone) {
  for (bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "close" : "next change");
    std::filesystem::remove(Path());
    auto o = Open();
    Add(*o.mf, {Create(1, 0)});
    const size_t good = ReadFile(Path()).size();
    const std::string path = Path();
    {
      y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) {
        if (name != path) return y::FileFault{};
        // Ten bytes reach the file: the length, the checksum and two bytes of the body. The
        // failing truncate then keeps them there.
        if (op == y::FileOp::Write) return y::FileFault{.err = EIO, .partial = 10};
        if (op == y::FileOp::Truncate) return y::FileFault{.err = EIO};
        return y::FileFault{};
      });
      EXPECT_FALSE(o.mf->addChanges(std::vector{Create(2, 0)}, opt_));
    }
    EXPECT_EQ(ReadFile(Path()).size(), good + 10);
    // What a crash now would leave.
    EXPECT_EQ(Replayed(), (Tables{{1, {0, 0, 0}}}));

    Tables want{{1, {0, 0, 0}}};
    if (closeInstead) {
      ASSERT_TRUE(o.mf->close());
    } else {
      Add(*o.mf, {Create(3, 2)});
      want[3] = {2, 0, 0};
    }
    // The exact size shows that a snapshot was written in place of the torn file: 56 bytes for one
    // table after close, 92 for two after the next change.
    EXPECT_EQ(ReadFile(Path()).size(), 8 + 8 + 4 + 36 * want.size());
    EXPECT_EQ(Replayed(), want);
  }
}

TEST_F(ManifestTest, FailedRewrites) {
  const std::string rewritePath = Path(manifestRewriteFilename);
  const std::string dir = dir_;
  struct Case {
    const char* name;
    std::string file;
    y::FileOp op;
    bool renamed;  // whether MANIFEST already holds the snapshot
  };
  const Case cases[] = {
      {"snapshot write", rewritePath, y::FileOp::Write, false},
      {"snapshot sync", rewritePath, y::FileOp::Sync, false},
      {"directory sync", dir, y::FileOp::Sync, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path());
    // Threshold 0: a deletion that leaves no table behind rewrites.
    auto o = Open(0);
    Add(*o.mf, {Create(1, 0), Create(2, 0)});
    const Bytes before = ReadFile(Path());
    {
      y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) {
        // The fault repeats for as long as the scope lasts. It is matched by name, so the
        // snapshot, or the directory for its sync, fails while MANIFEST itself is unaffected.
        return name == c.file && op == c.op ? y::FileFault{.err = EIO, .partial = 5} : y::FileFault{};
      });
      EXPECT_FALSE(o.mf->addChanges(std::vector{Delete(1), Delete(2)}, opt_));
    }
    EXPECT_FALSE(std::filesystem::exists(rewritePath));
    // The copy must keep both tables although the deletes were part of the failed rewrite.
    EXPECT_EQ(TablesOf(o.mf->manifestCopy()), (Tables{{1, {0, 0, 0}}, {2, {0, 0, 0}}}));
    // After a failed directory sync the rename has already happened, so MANIFEST may hold the
    // snapshot without the tables and its bytes are not compared.
    if (!c.renamed) {
      EXPECT_EQ(ReadFile(Path()), before);
    }

    Add(*o.mf, {Create(3, 1)});
    // Tables 1 and 2 must replay along with 3, even where the renamed snapshot had dropped them,
    // so the file has to be brought back in line with the copy.
    EXPECT_EQ(Replayed(), (Tables{{1, {0, 0, 0}}, {2, {0, 0, 0}}, {3, {1, 0, 0}}}));
    Add(*o.mf, {Delete(1), Delete(2), Delete(3)});
    // The rewrite now succeeds; with no tables left the snapshot is the same 20 bytes as a fresh
    // file.
    EXPECT_EQ(ReadFile(Path()), Cat({Header(), Record(Body({}))}));
  }
}

TEST_F(ManifestTest, ConcurrentAppends) {
  auto o = Open(5);  // small threshold, so rewrites interleave with appends
  constexpr int kTasks = 4, kEach = 30;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Ids of different tasks never meet, so no create is refused as a duplicate: task 2 uses
        // 2001 to 2030.
        const uint64_t id = static_cast<uint64_t>(t * 1000 + i + 1);
        ASSERT_TRUE(o.mf->addChanges(std::vector{Create(id, static_cast<uint32_t>(t))}, opt_));
        // Each third table is deleted again right after its create, 10 of the 30 per task.
        if (i % 3 == 2) {
          ASSERT_TRUE(o.mf->addChanges(std::vector{Delete(id)}, opt_));
        }
        (void)o.mf->manifestCopy();
      }
    });
  }
  for (auto& t : tasks) t.join();
  const Tables got = TablesOf(o.mf->manifestCopy());
  // 4 x 30 x 2 / 3 = 80 tables survive, whatever the order in which the tasks ran.
  EXPECT_EQ(got.size(), static_cast<size_t>(kTasks * kEach * 2 / 3));
  // All tasks have been joined, so the file and the copy must agree; an append lost to a
  // concurrent rewrite would show as a missing or undeleted table.
  EXPECT_EQ(Replayed(), got);
}

}  // namespace
}  // namespace kiv::qebdb
