/*
 * Exercises the levels controller of the store end to end: tables are built with the real builder,
 * recorded in a MANIFEST, opened, read and handed to compaction bookkeeping. A typical test writes
 * tables through the fixture, calls OpenedLevels, which closes and replays the MANIFEST before
 * making a controller, then checks lookups, level contents or files on disk. Controller and
 * fixture share state by pointer (registry, MANIFEST and the closed flag), so a test can change
 * the flag under a running controller, and the controller has to go before those files are closed.
 * Options must be set before the open that should see them.
 */
#include "qebdb/levels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "qebdb/errors.h"
#include "qebdb/levels_test_helpers.h"
#include "qebdb/table/errors.h"
#include "qebdb/table/merge_iterator.h"
#include "qebdb/y/fault.h"
#include "qebdb/y/published.h"

namespace kiv::qebdb {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Table IDs of one level in the order the handler keeps them, so that expectations pin the order
// too: on level 0 the oldest table comes first. The read lock is held for the whole loop; the
// levelHandlerRLocked tag only states that it is held.
std::vector<uint64_t> LevelIDs(const levelsController& lc, int level) {
  std::vector<uint64_t> out;
  auto lock = lc.level(level).readLock();
  for (const auto& t : lc.level(level).tables(levelHandlerRLocked{})) out.push_back(t->ID());
  return out;
}

// Fixture with one small tree in which a key's versions fall from level to level. For k these are
// 7 and 5 on level 0, 3 on level 1 and 1 on level 2, so the version a lookup returns tells which
// table answered.
class LevelsTest : public StoreDir {
 protected:
  // Level 0: tables 1 and 2 (overlapping); level 1: 3 and 4; level 2: 5.
  void WriteTree() {
    WriteTable(1, 0, {{"k", 5, "five"}, {"m", 2, "m-l0"}});
    WriteTable(2, 0, {{"k", 7, "seven"}, {"a", 3, "a-l0"}});
    // Tables 3 and 4 span [b, k] and [n, q]. Below level 0 the tables of a level must not overlap,
    // or the validation at open refuses the tree.
    WriteTable(3, 1, {{"b", 1, "b1"}, {"k", 3, "three"}});
    WriteTable(4, 1, {{"n", 4, "n-l1"}, {"q", 1, "q1"}});
    WriteTable(5, 2, {{"k", 1, "one"}, {"n", 2, "n-l2"}, {"z", 1, "z2"}});
  }
  // Looks up the newest version of key that is not above at, from level 0 down. mem stands for the
  // best record the memtables gave; the default has version 0, that is, nothing found.
  Result<valueRecord> Get(levelsController& lc, std::string_view key, uint64_t at, valueRecord mem = {}) {
    return lc.get(Key(key, at), std::move(mem), 0);
  }
};

TEST_F(LevelsTest, OpensTheTablesOfTheManifest) {
  WriteTree();
  // A table file the MANIFEST does not name (a crash before its record),
  // another file and a directory with a table's name.
  fs::copy_file(TablePath(5), TablePath(9));
  WriteFile(dir_ + "/notes.txt", {1, 2, 3});
  // A directory can carry a table's name, so the sweep of unreferenced tables has to look at the
  // kind of entry as well as at the name.
  fs::create_directory(TablePath(11));

  levelsController& lc = OpenedLevels();
  EXPECT_EQ(LevelIDs(lc, 0), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(LevelIDs(lc, 1), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(LevelIDs(lc, 2), (std::vector<uint64_t>{5}));
  for (int l = 3; l < 7; ++l) EXPECT_TRUE(LevelIDs(lc, l).empty());
  // Of the three extras just the unreferenced table file goes; the other two stay.
  EXPECT_FALSE(fs::exists(TablePath(9)));
  EXPECT_TRUE(fs::exists(dir_ + "/notes.txt"));
  EXPECT_TRUE(fs::is_directory(TablePath(11)));
  EXPECT_TRUE(log_->has("DEBUG: Table file 9 not referenced in MANIFEST\n"));
  const auto lines = log_->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("INFO: All 5 tables opened in "); }));
  // The next ID is one above the highest in the MANIFEST, 5 + 1 = 6. The removed file 9 does not
  // push it up.
  EXPECT_EQ(lc.reserveFileID(), 6u);
  EXPECT_EQ(lc.reserveFileID(), 7u);

  const auto info = lc.getTableInfo();
  std::vector<std::pair<int, uint64_t>> got;
  for (const auto& i : info) got.emplace_back(i.Level, i.ID);
  EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{0, 1}, {0, 2}, {1, 3}, {1, 4}, {2, 5}}));
  // info[4] is table 5. Its bounds are full keys with versions, k@1 and z@1, while MaxVersion 2
  // comes from n@2 in the middle, so it can't be derived from the bounds.
  EXPECT_EQ(Str(info[4].Left), Str(Key("k", 1)));
  EXPECT_EQ(Str(info[4].Right), Str(Key("z", 1)));
  EXPECT_EQ(info[4].KeyCount, 3u);
  EXPECT_EQ(info[4].MaxVersion, 2u);
  EXPECT_TRUE(lc.validate());
  EXPECT_TRUE(lc.close());
  // Closing keeps every file.
  for (uint64_t id = 1; id <= 5; ++id) EXPECT_TRUE(fs::exists(TablePath(id))) << id;
}

TEST_F(LevelsTest, EmptyManifestStartsAtFileOne) {
  OpenFiles();
  levelsController& lc = OpenedLevels();
  EXPECT_EQ(lc.reserveFileID(), 1u);
  EXPECT_TRUE(lc.getTableInfo().empty());
}

// A table the MANIFEST names but the directory lacks means lost data, so the open fails and names
// the table instead of going on with a gap in level 1.
TEST_F(LevelsTest, MissingTableFailsTheOpen) {
  WriteTree();
  fs::remove(TablePath(3));
  auto r = OpenLevels();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "file does not exist for table 3");
}

TEST_F(LevelsTest, ReadOnlyOpenChangesNothingOnDisk) {
  WriteTree();
  // The files are closed while the options still allow writing; OpenedLevels then opens registry
  // and MANIFEST again with ReadOnly set.
  CloseFiles();
  fs::copy_file(TablePath(5), TablePath(9));
  opt_.ReadOnly = true;
  levelsController& lc = OpenedLevels();
  // The unreferenced file is still noticed and logged, but a read-only open leaves it in place.
  EXPECT_TRUE(fs::exists(TablePath(9)));
  EXPECT_TRUE(log_->has("DEBUG: Table file 9 not referenced in MANIFEST\n"));
  auto v = Get(lc, "k", 10);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Version, 7u);
}

TEST_F(LevelsTest, LookupsAcrossLevels) {
  WriteTree();
  levelsController& lc = OpenedLevels();
  // at is the read timestamp, and the newest version not above it wins. For k at 6, table 2 has
  // only version 7, too new, so table 1 answers with 5. Version 0 with an empty value means not
  // found.
  const struct {
    std::string key;
    uint64_t at;
    uint64_t version;
    std::string value;
  } cases[] = {
      {"k", 10, 7, "seven"},  // the newer level-0 table wins
      {"k", 7, 7, "seven"},   {"k", 6, 5, "five"},  {"k", 4, 3, "three"}, {"k", 2, 1, "one"},
      {"k", 0, 0, ""},        {"n", 9, 4, "n-l1"},  {"n", 3, 2, "n-l2"},  {"z", 5, 1, "z2"},
      {"a", 3, 3, "a-l0"},    {"a", 2, 0, ""},      {"absent", 9, 0, ""},
  };
  for (const auto& c : cases) {
    auto v = Get(lc, c.key, c.at);
    // A key that isn't there is still a successful result, so this assertion holds for the
    // not-found cases too.
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Version, c.version) << c.key << "@" << c.at;
    EXPECT_EQ(Str(v->Value), c.value) << c.key << "@" << c.at;
  }
  // The memtables' best competes with the levels'.
  valueRecord mem{.Value = {'m'}, .Version = 8};
  // Version 8 beats the 7 in table 2, and the record comes back whole, value included.
  auto v = Get(lc, "k", 10, mem);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, mem);
  // With 6 the memtable record loses to table 2's version 7.
  mem.Version = 6;
  v = Get(lc, "k", 10, mem);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 7u);
  // A start level skips the levels above it.
  v = lc.get(Key("k", 10), {}, 1);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 3u);

  // The host holds a pointer to closed_, so the controller sees the store as closed at its next
  // lookup, without its own close being called.
  closed_ = 1;
  v = Get(lc, "k", 10);
  ASSERT_FALSE(v);
  EXPECT_TRUE(Is(v.error(), ErrDBClosed));
}

// An entry with no value and no meta bits, as a write outside a
// transaction (a load, a value-log collection) stores an empty value, is
// found like any other: it hides the older versions below it.
TEST_F(LevelsTest, AnEntryWithoutValueOrMetaBitsIsFound) {
  // Expiry doesn't influence the lookup: even the expired entry is returned with its ExpiresAt,
  // and so still hides version 3 beneath it.
  const struct {
    const char* name;
    uint64_t expiresAt;
  } cases[] = {{"no expiry", 0}, {"expires later", 4000000000}, {"expired", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory name comes from the test's name and is the same for each case, and the table
    // IDs repeat, so the store is wiped and set up afresh by hand.
    TearDown();
    SetUp();
    WriteTable(1, 1, {{"k", 5, "", 0, c.expiresAt}});
    WriteTable(2, 2, {{"k", 3, "three"}});
    levelsController& lc = OpenedLevels();
    auto v = Get(lc, "k", 10);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Version, 5u);
    EXPECT_EQ(v->ExpiresAt, c.expiresAt);
    // With no value and no meta bits, the version is what tells this record from a default one;
    // judged by value and meta alone it would pass for not found and the search would go on to
    // version 3.
    EXPECT_FALSE(v->empty());
  }
}

TEST_F(LevelsTest, AnExactVersionEndsTheSearch) {
  WriteTree();
  levelsController& lc = OpenedLevels();
  // The counters are looked up by name, not through the controller, so they may already hold
  // counts from earlier tests. The checks therefore compare against the value read first, taking 0
  // if the entry doesn't exist yet.
  y::PublishedMap& gets = y::PublishMap("vedada_get_num_lsm");
  const int64_t l2 = gets.Get("l2").value_or(0);
  // Level 1 holds n@4 and the read is at 4. No visible version can be higher, so level 2 with its
  // n@2 is left alone.
  auto v = Get(lc, "n", 4);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 4u);
  EXPECT_EQ(gets.Get("l2").value_or(0), l2);
  // A lower version found does not end the search, but a table that holds
  // nothing newer than it is not looked at: level 2's table has versions
  // up to 2 only.
  v = Get(lc, "n", 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 4u);
  EXPECT_EQ(gets.Get("l2").value_or(0), l2);
  // With nothing found above it, level 2 is looked at.
  v = Get(lc, "z", 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 1u);
  // z sorts after q, the last key of level 1, so level 2 is the first place that can hold it, and
  // its counter rises by exactly one.
  EXPECT_EQ(gets.Get("l2").value_or(0), l2 + 1);
}

// Sources are passed over by their highest version, not by their place: a
// version in a lower level that is newer than what a higher one holds (as
// value-log rewrites can leave) is still found.
TEST_F(LevelsTest, ANewerVersionBelowIsFound) {
  WriteTable(1, 0, {{"k", 2, "old-above"}});
  WriteTable(2, 1, {{"k", 6, "new-below"}, {"x", 1, "x"}});
  levelsController& lc = OpenedLevels();
  // Level 0 yields version 2 first. Table 2 has versions up to 6, more than 2, so it is still read
  // and its k@6 replaces the first answer.
  auto v = Get(lc, "k", 9);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 6u);
  EXPECT_EQ(Str(v->Value), "new-below");
  // A memtable's answer newer than every table ends it there.
  valueRecord mem;
  mem.Value = {'m'};
  mem.Version = 8;
  // Version 8 is above the highest version of either table, 2 and 6, so neither can improve on it.
  v = Get(lc, "k", 9, mem);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 8u);
}

TEST_F(LevelsTest, IteratorsLevelByLevel) {
  WriteTree();
  levelsController& lc = OpenedLevels();
  std::vector<std::unique_ptr<y::Iterator>> iters;
  // lists is declared before merged and so is destroyed after it: what the controller returned
  // outlives the iterators that were merged.
  std::vector<tableListRef> lists = lc.appendIterators(iters, IteratorOptions{});
  EXPECT_EQ(iters.size(), 4u);  // two of level 0, one per deeper level with tables
  // The false asks for a forward merge. Entries come in key order and, within one user key, newest
  // version first, which is why k@7 precedes k@5 below although they come from different tables.
  auto merged = table::NewMergeIterator(std::move(iters), false);
  std::vector<std::string> seen;
  for (merged->Rewind(); merged->Valid(); merged->Next()) {
    seen.push_back(Str(y::ParseKey(merged->Key())) + "@" + std::to_string(y::ParseTs(merged->Key())));
  }
  EXPECT_TRUE(merged->Err());
  EXPECT_TRUE(merged->Close());
  EXPECT_EQ(seen, (std::vector<std::string>{"a@3", "b@1", "k@7", "k@5", "k@3", "k@1", "m@2", "n@4", "n@2", "q@1",
                                            "z@1"}));
}

TEST_F(LevelsTest, DamagedTables) {
  // Checksum verification modes: 1 and 3 check every block at open, 2 each
  // block when it is read, 0 never.
  for (int mode = 0; mode < 4; ++mode) {
    // Each mode gets a fresh directory, as the damaged table 1 would otherwise carry over into the
    // next round.
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    opt_.Compression = 0;
    opt_.ChecksumVerificationMode = mode;
    // With 256-byte blocks 40 entries fill several blocks, so damage to the first leaves the rest
    // of the file readable and the table can still be opened when no block is checked then.
    WriteTable(1, 1, Keys("a", 40));
    Bytes img = ReadFile(TablePath(1));
    img[20] ^= 0x01;  // inside the first block
    WriteFile(TablePath(1), img);
    auto r = OpenLevels();
    if (mode == 1 || mode == 3) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with("Opening table: \"" + TablePath(1) + "\" err: "))
          << r.error().message();
      EXPECT_TRUE(r.error().message().ends_with("err: checksum mismatch")) << r.error().message();
      continue;
    }
    // Modes 0 and 2 don't look at data blocks at open, so the damage goes unnoticed here. Mode 0
    // is asked for nothing further.
    ASSERT_TRUE(r) << r.error().message();
    lc_ = std::move(*r);
    if (mode == 2) {
      // The damaged block is an error, never a key that is not there.
      auto v = Get(*lc_, "a0000", 5);
      ASSERT_FALSE(v);
      // The eight bytes after the user key are the version, stored big-endian and inverted so that
      // newer versions sort first: UINT64_MAX - 5 ends in fa.
      EXPECT_TRUE(v.error().message().starts_with("get key: \"a0000\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfa\" err: "))
          << v.error().message();
    }
  }
}

TEST_F(LevelsTest, UnreadableTablesFailTheOpen) {
  WriteTree();
  WriteFile(TablePath(4), {1, 2, 3});
  auto r = OpenLevels();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Opening table: \"" + TablePath(4) + "\" err: ")) << r.error().message();
  // The cause stays reachable beneath the "Opening table" text that wraps it.
  EXPECT_TRUE(Is(r.error(), table::ErrCorruptTable));

  // A data key the registry does not have.
  TearDown();
  SetUp();
  WriteTable(1, 0, Keys("a", 3));
  // Table 2 is recorded under data key 9. The file copied for it next does exist, so the open gets
  // past the file check and fails on the key.
  const pb::ManifestChange c = newCreateChange(2, 0, 9, 0);
  fs::copy_file(TablePath(1), TablePath(2));
  ASSERT_TRUE(manifest_.mf->addChanges(std::span(&c, 1), opt_));
  r = OpenLevels();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Error while reading datakey err: Error for the KEY ID 9 err: Invalid datakey id");
}

TEST_F(LevelsTest, ManyTablesOpenInParallel) {
  // 40 tables: 4 on level 0, the rest spread over levels 1 to 4 in key order.
  for (uint64_t id = 1; id <= 40; ++id) {
    // IDs from 5 on go to level 1 + id % 4: 5 to level 2, 8 to level 1, 23 to level 4. Each table
    // has its own key prefix, so tables sharing a level never overlap.
    const int level = id <= 4 ? 0 : 1 + static_cast<int>(id % 4);
    // The version equals the table's ID, so a lookup's version shows that the right table
    // answered.
    WriteTable(id, level, Keys(fmt::format("t{:03d}-", id), 20, id));
  }
  levelsController& lc = OpenedLevels();
  EXPECT_EQ(lc.getTableInfo().size(), 40u);
  EXPECT_EQ(lc.reserveFileID(), 41u);
  for (uint64_t id = 1; id <= 40; ++id) {
    // 0019 is the last of the 20 keys in a table, and reading at 100 puts all versions in view.
    auto v = Get(lc, fmt::format("t{:03d}-0019", id), 100);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Version, id);
  }
  ASSERT_TRUE(lc.close());
  // The controller lets go of its tables before the file of table 23 is overwritten.
  lc_.reset();

  // One bad table among them fails the whole open, and the tables opened
  // so far are closed again (their files stay).
  WriteFile(TablePath(23), {0, 0, 0, 0});
  auto r = OpenLevels();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Opening table: \"" + TablePath(23) + "\"")) << r.error().message();
  for (uint64_t id = 1; id <= 40; ++id) EXPECT_TRUE(fs::exists(TablePath(id))) << id;
}

TEST_F(LevelsTest, LevelsOutsideTheHandlersAreCorruption) {
  // The MANIFEST reader refuses them; the controller does too, whatever
  // table set it is given.
  Manifest m = createManifest();
  // Built by hand to get around the MANIFEST reader. With 7 levels the valid numbers are 0 to 6,
  // so 7 is the first one out of range.
  m.Tables[1] = TableManifest{.Level = 7};
  // Host takes raw pointers to the registry and the MANIFEST, so both have to be open before it is
  // called.
  OpenFiles();
  // Table 1 has no file either, yet the error is about the level: the table set is checked before
  // the directory is compared with it.
  auto r = levelsController::newLevelsController(Host(), m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "MANIFEST invalid, table 1 has level 7, levels are below 7");

  Manifest bad = createManifest();
  bad.Tables[1] = TableManifest{.Level = 1, .Compression = 3};
  r = levelsController::newLevelsController(Host(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "MANIFEST invalid, table 1 has unknown compression 3");

  // Written by a store with more levels, opened with fewer.
  Options wide = opt_;
  wide.MaxLevels = 10;
  WriteTable(2, 0, Keys("a", 2));
  const pb::ManifestChange c = newCreateChange(3, 8, 0, 0);
  fs::copy_file(TablePath(2), TablePath(3));
  // addChanges gets the wide options so that level 8 is accepted when it is recorded; with opt_ it
  // is refused on replay below.
  ASSERT_TRUE(manifest_.mf->addChanges(std::span(&c, 1), wide));
  CloseFiles();
  // Called directly because OpenFiles would turn the expected failure into a test failure.
  auto m2 = openOrCreateManifestFile(opt_);
  ASSERT_FALSE(m2);
  EXPECT_EQ(m2.error().message(), "MANIFEST invalid, table 3 has level 8, levels are below 7");

}

// The ranges [a, m] and [c, z] overlap on level 3, where a lookup relies on disjoint tables.
// Recording them in the MANIFEST checks no ranges, so the overlap first shows when the open
// validates the levels.
TEST_F(LevelsTest, OverlappingDeepTablesFailValidation) {
  WriteTable(1, 3, {{"a"}, {"m"}});
  WriteTable(2, 3, {{"c"}, {"z"}});
  auto r = OpenLevels();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Level validation err: Levels Controller err: Inter: Biggest(j-1)[1] "))
      << r.error().message();
  EXPECT_TRUE(fs::exists(TablePath(1)));
}

TEST_F(LevelsTest, OptionsThatCannotOpen) {
  OpenFiles();
  const struct {
    int64_t l0, stall, maxLevels, multiplier;
    std::string want;
  } cases[] = {
      {5, 5, 7, 10, "NumLevelZeroTables 5 must be less than NumLevelZeroTablesStall 5"},
      {5, 15, 1, 10, "Invalid MaxLevels 1, must be at least 2"},
      {5, 15, 7, 0, "Invalid LevelSizeMultiplier 0, must be at least 1"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh host and breaks one option, leaving the other three valid. The
    // first case shows that equal limits are already refused.
    levelsHost h = Host();
    h.opt.NumLevelZeroTables = c.l0;
    h.opt.NumLevelZeroTablesStall = c.stall;
    h.opt.MaxLevels = c.maxLevels;
    h.opt.LevelSizeMultiplier = c.multiplier;
    auto r = levelsController::newLevelsController(h, manifest_.manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(LevelsTest, MemoryModeReadsNothing) {
  // Registry and MANIFEST are left unset in this host; the closed flag is the one pointer it is
  // given.
  levelsHost h;
  h.opt = DefaultOptions("").WithInMemory(true);
  h.opt.Dir = h.opt.ValueDir = "";
  h.isClosed = &closed_;
  auto r = levelsController::newLevelsController(h, createManifest());
  ASSERT_TRUE(r) << r.error().message();
  // No files means no highest ID to go on from: numbering starts at 0 here, and at 1 for an empty
  // store on disk.
  EXPECT_EQ((*r)->reserveFileID(), 0u);
  EXPECT_EQ((*r)->numLevels(), 7);
  // An in-memory flush needs no MANIFEST.
  auto t = MemTable(0, {{"k", 3, "v"}});
  ASSERT_TRUE((*r)->addLevel0Table(t));
  auto v = (*r)->get(Key("k", 5), {}, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Version, 3u);
}

// A flushed table: a file the MANIFEST does not name yet.
table::TablePtr Flushed(uint64_t id, std::vector<Entry> entries, const Options& opt, const tableCaches& caches) {
  // The null data key makes this a plain, unencrypted table.
  table::Options o = openTableOptions(opt, caches, nullptr, static_cast<options::CompressionType>(opt.Compression));
  auto b = Build(std::move(entries), o);
  auto t = table::CreateTable(table::NewFilename(id, opt.Dir), *b);
  b->Close();
  EXPECT_TRUE(t) << t.error().message();
  // The caller owns the table's one reference and has to drop it with DecrRef. A level that takes
  // the table adds its own; when the last one goes, the file is deleted.
  return *t;
}

TEST_F(LevelsTest, AddLevel0TableRecordsItFirst) {
  WriteTree();
  // lc refers to the controller held by the fixture and dangles once OpenedLevels runs again, as
  // it does at the end of this test.
  levelsController& lc = OpenedLevels();
  const uint64_t id = lc.reserveFileID();
  table::TablePtr t = Flushed(id, {{"k", 9, "nine"}}, opt_, caches_);
  ASSERT_TRUE(lc.addLevel0Table(t));
  ASSERT_TRUE(t->DecrRef());  // the flush's own reference
  EXPECT_EQ(LevelIDs(lc, 0), (std::vector<uint64_t>{1, 2, id}));
  // The record is read from the live MANIFEST, so it must be there as soon as addLevel0Table
  // returns, not just after a reopen.
  const Manifest m = manifest_.mf->manifestCopy();
  ASSERT_TRUE(m.Tables.contains(id));
  EXPECT_EQ(m.Tables.at(id), (TableManifest{.Level = 0, .KeyID = 0, .Compression = 1}));
  auto v = Get(lc, "k", 10);
  ASSERT_TRUE(v);
  EXPECT_EQ(Str(v->Value), "nine");

  // It is there after a reopen.
  EXPECT_EQ(LevelIDs(OpenedLevels(), 0), (std::vector<uint64_t>{1, 2, id}));
}

TEST_F(LevelsTest, FailedManifestWriteAddsNothing) {
  WriteTree();
  levelsController& lc = OpenedLevels();
  const uint64_t id = lc.reserveFileID();
  table::TablePtr t = Flushed(id, {{"k", 9, "nine"}}, opt_, caches_);
  const std::string path = dir_ + "/" + manifestFilename;
  {
    // Only the sync of the MANIFEST fails, with EIO; other files and operations get an empty fault
    // and run normally. The faults end with the enclosing block, so the checks after it see an
    // undisturbed file system.
    y::ScopedFileFaults faults([&](y::FileOp op, std::string_view name, size_t) {
      return name == path && op == y::FileOp::Sync ? y::FileFault{.err = EIO} : y::FileFault{};
    });
    EXPECT_FALSE(lc.addLevel0Table(t));
  }
  EXPECT_EQ(LevelIDs(lc, 0), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(manifest_.mf->manifestCopy().Tables.contains(id));
  // The failed call kept no reference. The one left is the caller's, and dropping it deletes the
  // file that no MANIFEST record names.
  EXPECT_EQ(t->Ref(), 1);
  ASSERT_TRUE(t->DecrRef());
  EXPECT_FALSE(fs::exists(TablePath(id)));
}

TEST_F(LevelsTest, DroppingReferencesGoesOnAfterAFailure) {
  OpenFiles();
  table::TablePtr a = Flushed(1, {{"a"}}, opt_, caches_), b = Flushed(2, {{"b"}}, opt_, caches_);
  fs::remove(TablePath(1));  // its deletion will fail
  // Copying a TablePtr into the vector doesn't raise the table's count: each starts at 1, and b
  // falls to 0 although a's removal failed first. The error returned is the one from a.
  auto r = decrRefs(std::vector{a, b});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "remove " + TablePath(1) + ": no such file or directory");
  EXPECT_EQ(b->Ref(), 0);
  EXPECT_FALSE(fs::exists(TablePath(2)));
}

// Starts with level 0 at its stall limit: two tables against a limit of 2, so the next
// addLevel0Table has to wait.
class Stall : public LevelsTest {
 protected:
  void SetUp() override {
    LevelsTest::SetUp();
    // Set after the base SetUp, which replaces opt_ with the defaults. The controller gets these
    // values later, through Host.
    opt_.NumLevelZeroTables = 1;
    opt_.NumLevelZeroTablesStall = 2;
    WriteTable(1, 0, {{"a", 1, "1"}});
    WriteTable(2, 0, {{"b", 1, "2"}});
  }
};

TEST_F(Stall, ReleasedByARemoval) {
  levelsController& lc = OpenedLevels();
  table::TablePtr t = Flushed(lc.reserveFileID(), {{"c", 1, "3"}}, opt_, caches_);
  std::atomic<bool> started{false}, done{false};
  // Not atomic: the flusher writes it, and the test reads it only after the join.
  Result<void> added;
  std::thread flusher([&] {
    started = true;
    added = lc.addLevel0Table(t);
    done = true;
  });
  while (!started) std::this_thread::yield();
  // Gives the flusher time to reach the wait. The stall asserted further down is 40ms, not 50ms,
  // to leave room for scheduling.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done) << "level 0 is full";
  // A compaction takes the oldest table out of level 0.
  std::vector<table::TablePtr> oldest;
  {
    auto lock = lc.level(0).readLock();
    oldest.push_back(lc.level(0).tables(levelHandlerRLocked{}).front());
  }
  // Takes level 0 from two tables to one, below the limit of 2, which lets the waiting add go on.
  // The read lock was given up at the end of the block above, since this call changes the same
  // level.
  ASSERT_TRUE(lc.level(0).deleteTables(oldest));
  flusher.join();
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(LevelIDs(lc, 0), (std::vector<uint64_t>{2, 3}));
  // The add records the table once it is let through; 3 is the ID reserved after tables 1 and 2.
  EXPECT_TRUE(manifest_.mf->manifestCopy().Tables.contains(3));
  EXPECT_GE(lc.l0stalls(), 40ms);
  EXPECT_EQ(lc.l0stalls().count() % 1000000, 0) << "whole milliseconds";
  ASSERT_TRUE(t->DecrRef());
}

TEST_F(Stall, GivesUpWhenTheStoreCloses) {
  levelsController& lc = OpenedLevels();
  table::TablePtr t = Flushed(lc.reserveFileID(), {{"c", 1, "3"}}, opt_, caches_);
  Result<void> added;
  std::thread flusher([&] { added = lc.addLevel0Table(t); });
  std::this_thread::sleep_for(30ms);
  // Level 0 stays full, so the closed flag is the only thing that can end the wait.
  closed_ = 1;
  flusher.join();
  ASSERT_FALSE(added);
  EXPECT_TRUE(Is(added.error(), errL0StallClosing));
  // Nothing recorded: the flush drops the table and its file, and the
  // memtable's log still holds the entries.
  EXPECT_EQ(LevelIDs(lc, 0), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(manifest_.mf->manifestCopy().Tables.contains(3));
  ASSERT_TRUE(t->DecrRef());
  EXPECT_FALSE(fs::exists(TablePath(3)));
}

TEST_F(LevelsTest, EncryptedReadOnlyAfterTheRotationPeriod) {
  std::atomic<std::chrono::system_clock::time_point> clock{std::chrono::system_clock::time_point(1'700'000'000s)};
  // Set, like the key below, before WriteTree: its first WriteTable opens the registry, which is
  // handed both at that moment.
  now_ = [&] { return clock.load(); };
  opt_.EncryptionKey.assign(32, 0x5c);
  WriteTree();  // plain tables
  OpenFiles();
  // The registry supplies a data key stamped by the test's clock. It is passed to WriteTable,
  // which puts the key's ID in the MANIFEST so that a later open can find it.
  const DataKeyRef dk = registry_->LatestDataKey().value();
  ASSERT_NE(dk, nullptr);
  WriteTable(6, 3, {{"secret", 4, "hidden value"}}, dk);
  CloseFiles();
  const std::string regPath = dir_ + "/" + std::string(KeyRegistryFileName);
  const Bytes registryBefore = ReadFile(regPath);

  // Well past the rotation period: the newest key is stale.
  clock = clock.load() + 100 * opt_.EncryptionKeyRotationDuration;
  // Neither kind of open may add a data key merely because the newest one is stale: old tables
  // still decrypt with their own key, and the registry file has to stay the same byte for byte.
  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    opt_.ReadOnly = readOnly;
    levelsController& lc = OpenedLevels();
    auto v = Get(lc, "secret", 9);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(Str(v->Value), "hidden value");
    EXPECT_EQ(LevelIDs(lc, 3), (std::vector<uint64_t>{6}));
    // The controller goes first because it points at the registry and MANIFEST closed next.
    // Closing them before the comparison lets any pending write reach the file.
    lc_.reset();
    CloseFiles();
    EXPECT_EQ(ReadFile(regPath), registryBefore);
  }
}

TEST_F(LevelsTest, KeySplitsAreSorted) {
  WriteTable(1, 1, Keys("b", 50));
  // The smaller keys go into the other level and are written second, so neither level order nor
  // writing order alone accounts for a sorted result.
  WriteTable(2, 0, Keys("a", 50));
  levelsController& lc = OpenedLevels();
  auto splits = lc.keySplits(4, {});
  ASSERT_FALSE(splits.empty());
  EXPECT_TRUE(std::is_sorted(splits.begin(), splits.end()));
  // Splits are full keys, so the version suffix is cut off before comparing.
  EXPECT_EQ(Str(y::ParseKey(splits.front())), "a0000");
  const Bytes prefix = {'b'};
  for (const auto& k : lc.keySplits(4, prefix)) EXPECT_EQ(k.front(), 'b');
}

TEST(LevelTargets, Defaults) {
  Options opt = DefaultOptions("/x");
  const std::vector<int64_t> empty(7, 0);
  // With an empty last level each target below level 0 is raised to the 10 MiB floor, and the base
  // is the deepest level, 6. Level 0 has no size target and uses a file size of its own.
  targets t = levelTargetsOf(opt, empty);
  EXPECT_EQ(t.baseLevel, 6);
  EXPECT_EQ(t.targetSz, (std::vector<int64_t>{0, 10 << 20, 10 << 20, 10 << 20, 10 << 20, 10 << 20, 10 << 20}));
  EXPECT_EQ(t.fileSz, (std::vector<int64_t>{64 << 20, 2 << 20, 2 << 20, 2 << 20, 2 << 20, 2 << 20, 2 << 20}));

  // 1 GiB in the last level, some data in level 4.
  const std::vector<int64_t> sizes = {0, 0, 0, 0, 5 << 20, 0, int64_t{1} << 30};
  // Targets are divided by 10 going up from the last level: 1073741824, 107374182, 10737418. The
  // next would be 1073741, under the floor, so level 3 and those above it get 10485760. File sizes
  // double below level 3, the base before it moves: 4, 8, 16 MiB.
  t = levelTargetsOf(opt, sizes);
  EXPECT_EQ(t.targetSz, (std::vector<int64_t>{0, 10485760, 10485760, 10485760, 10737418, 107374182, 1073741824}));
  EXPECT_EQ(t.fileSz, (std::vector<int64_t>{64 << 20, 2 << 20, 2 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20}));
  EXPECT_EQ(t.baseLevel, 4);  // 3, moved down because level 3 is empty and level 4 under target

  // So large that no target comes down to BaseLevelSize: level 1 is the base.
  opt.MaxLevels = 3;
  const std::vector<int64_t> huge = {0, 1 << 20, int64_t{1} << 40};
  // A tenth of 1 TiB is still far above the 10 MiB floor, and there is no level between 1 and the
  // last to divide further.
  t = levelTargetsOf(opt, huge);
  EXPECT_EQ(t.baseLevel, 1);
  EXPECT_EQ(t.targetSz, (std::vector<int64_t>{0, (int64_t{1} << 40) / 10, int64_t{1} << 40}));
}

TEST_F(LevelsTest, LevelSummary) {
  OpenFiles();
  levelsController& lc = OpenedLevels();
  std::string want = "\n";
  for (int l = 0; l < 7; ++l) {
    // An empty store has its base at level 6, which carries the B mark. Level 0 shows a target of
    // 0 B because it is scored by its number of tables.
    want += fmt::format("Level {} [{}]: NumTables: 00. Size: 0 B of {}. Score: 0.00->0.00 StaleData: 0 B Target "
                        "FileSize: {}\n",
                        l, l == 6 ? "B" : " ", l == 0 ? "0 B" : "10 MiB", l == 0 ? "64 MiB" : "2.0 MiB");
  }
  EXPECT_EQ(levelsToString(lc.getLevelInfo()), want + "Level Done\n");
}

TEST_F(LevelsTest, Level0ScoresCountTables) {
  opt_.NumLevelZeroTables = 5;
  for (uint64_t id = 1; id <= 5; ++id) WriteTable(id, 0, {{"k", id, "v"}});
  levelsController& lc = OpenedLevels();
  auto prios = lc.pickCompactLevels({});
  // Five tables over a limit of five give a score of 1.0, just enough to be picked. The empty
  // deeper levels aren't listed.
  ASSERT_EQ(prios.size(), 1u);
  EXPECT_EQ(prios[0].level, 0);
  EXPECT_EQ(prios[0].score, 1.0);
  EXPECT_EQ(lc.getLevelInfo()[0].Score, 1.0);

  table::TablePtr oldest;
  {
    auto lock = lc.level(0).readLock();
    oldest = lc.level(0).tables(levelHandlerRLocked{}).front();
  }
  oldest->IncrRef();  // only the level lets go
  ASSERT_TRUE(lc.level(0).deleteTables(std::vector{oldest}));
  // Four of five is 0.8, below 1.0, so nothing is due.
  EXPECT_TRUE(lc.pickCompactLevels({}).empty());
}

TEST_F(LevelsTest, CompactionStatusWithRealTables) {
  WriteTree();
  levelsController& lc = OpenedLevels();
  compactDef cd;
  cd.thisLevel = &lc.level(1);
  cd.nextLevel = &lc.level(2);
  // Holds both levels from choosing the tables until the compaction is registered, so the tables
  // can't change in between.
  cd.lockLevels();
  cd.top = {cd.thisLevel->tables(levelHandlerRLocked{}).front()};  // [b, k]
  cd.thisRange = getKeyRange(cd.top);
  // Gives a half-open index range. Level 2 has one table, [k, z], which meets [b, k] at k, so the
  // range is 0 to 1.
  auto [left, right] = cd.nextLevel->overlappingTables(levelHandlerRLocked{}, cd.thisRange);
  const auto& next = cd.nextLevel->tables(levelHandlerRLocked{});
  cd.bot.assign(next.begin() + static_cast<std::ptrdiff_t>(left), next.begin() + static_cast<std::ptrdiff_t>(right));
  // With no table to merge into, the output still lands in the range of the top tables, so that
  // range is claimed on the next level.
  cd.nextRange = cd.bot.empty() ? cd.thisRange : getKeyRange(cd.bot);
  cd.thisSize = cd.top[0]->Size();
  // Checks for conflicts and registers both ranges in one step. Once that is done the registration
  // guards the tables, and the level locks can be given up.
  ASSERT_TRUE(lc.cstatus().compareAndAdd(thisAndNextLevelRLocked{}, cd));
  cd.unlockLevels();
  EXPECT_EQ(cd.bot.size(), 1u);
  // The range is widened to cover all versions of its end keys: the highest version sorts first
  // and version 0 last.
  EXPECT_EQ(Str(cd.thisRange.left), Str(Key("b", UINT64_MAX)));
  EXPECT_EQ(Str(cd.thisRange.right), Str(Key("k", 0)));
  EXPECT_EQ(lc.cstatus().delSize(1), cd.top[0]->Size());
  EXPECT_TRUE(lc.cstatus().overlapsWith(2, getKeyRange(cd.bot)));
  EXPECT_EQ(cd.allTables().size(), 2u);

  // Another compaction over the same range of level 1 is refused.
  compactDef other = cd;
  // Dropping the bottom tables doesn't help: the claimed ranges are still the same, and they
  // decide the conflict.
  other.bot.clear();
  EXPECT_FALSE(lc.cstatus().compareAndAdd(thisAndNextLevelRLocked{}, other));
  // Has to undo all that compareAndAdd recorded: the ranges, the size being moved out of level 1
  // and the set of tables in use. Anything left behind would block later compactions.
  lc.cstatus().delete_(cd);
  EXPECT_EQ(lc.cstatus().delSize(1), 0);
  EXPECT_FALSE(lc.cstatus().overlapsWith(1, cd.thisRange));
  EXPECT_TRUE(lc.cstatus().tables.empty());
}

}  // namespace
}  // namespace kiv::qebdb
