/*
 * Checks the discard table through its public calls and through the bytes and size of its file in
 * a temporary directory. Some tests build the table by updates, others write raw slots first and
 * then load them, which reaches states that updates alone would not leave. Growth is tested both
 * when it works and when an injected fault refuses it.
 */
#include "qebdb/discard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "qebdb/log_test_helpers.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/fault.h"

namespace kiv::qebdb {
namespace {

using testutil::Bytes;

class DiscardTest : public testing::Test {
 protected:
  void SetUp() override { opt_ = testutil::LogOptions(dir_.path()); }
  // Null after a failed load, with the failure already recorded.
  std::unique_ptr<discardStats> Open() {
    auto r = InitDiscardStats(opt_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }
  std::string Path() const { return dir_.file(discardFname); }
  uintmax_t Size() const { return std::filesystem::file_size(Path()); }
  // A file of the given length with slots {fid, count} from the start.
  void WriteSlots(size_t len, const std::vector<std::pair<uint64_t, uint64_t>>& slots) {
    // Zero-filled, so any whole slot after the given ones reads as the end slot.
    Bytes b(len, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
      y::PutU64BE(b.data() + 16 * i, slots[i].first);
      y::PutU64BE(b.data() + 16 * i + 8, slots[i].second);
    }
    testutil::WriteFile(Path(), b);
  }

  testutil::TempDir dir_;
  Options opt_;
};

TEST_F(DiscardTest, UpdateRules) {
  auto ds = Open();
  ASSERT_EQ(Size(), static_cast<uintmax_t>(discardFileSize));
  struct Step {
    uint32_t fid;
    int64_t discard;
    int64_t want;
  };
  // For id 5 the count goes 10, 17, then 0 on the negative step.
  const Step steps[] = {
      {5, 0, 0},    {5, -1, 0},  // unknown: nothing
      {5, 10, 10},  {5, 0, 10},  {5, 7, 17}, {3, 4, 4}, {9, 1, 1},
      {5, -3, 0},   {5, 0, 0},   {3, 0, 4},  {9, 2, 3},
  };
  for (const Step& s : steps) EXPECT_EQ(ds->Update(s.fid, s.discard), s.want) << s.fid << " " << s.discard;
  // Ids 3, 5 and 9: the reset id 5 still occupies its slot.
  EXPECT_EQ(ds->nextEmptySlot(), 3);
  ASSERT_TRUE(ds->Close());
  // Kept across a reopen, sorted by id.
  ds = Open();
  EXPECT_EQ(ds->nextEmptySlot(), 3);
  EXPECT_EQ(ds->Update(3, 0), 4);
  EXPECT_EQ(ds->Update(9, 0), 3);
  const Bytes file = testutil::ReadFile(Path());
  // Ids sit at every 16th byte, and 5 comes second although it was added first.
  EXPECT_EQ(y::BytesToU64(std::span(file).subspan(0)), 3u);
  EXPECT_EQ(y::BytesToU64(std::span(file).subspan(16)), 5u);
  EXPECT_EQ(y::BytesToU64(std::span(file).subspan(32)), 9u);
}

TEST_F(DiscardTest, MaxDiscard) {
  auto ds = Open();
  EXPECT_EQ(ds->MaxDiscard(), (std::pair<uint32_t, int64_t>{0, 0}));
  ds->Update(5, 10);
  // Ties with id 5, which was added earlier, so the result shows that the lower id wins and not
  // the older entry.
  ds->Update(3, 10);
  ds->Update(4, 2);
  EXPECT_EQ(ds->MaxDiscard(), (std::pair<uint32_t, int64_t>{3, 10}));
  ds->Update(3, -1);
  ds->Update(5, -1);
  ds->Update(4, -1);
  EXPECT_EQ(ds->MaxDiscard(), (std::pair<uint32_t, int64_t>{0, 0}));
}

TEST_F(DiscardTest, GrowsToKeepTheEndSlot) {
  auto ds = Open();
  const int slots = static_cast<int>(discardFileSize / 16);
  // Fills 65,535 of the 65,536 slots; the last one remains as the end slot, so the size is
  // unchanged.
  for (int i = 1; i < slots; ++i) ds->Update(static_cast<uint32_t>(i), i);
  EXPECT_EQ(Size(), static_cast<uintmax_t>(discardFileSize));
  ds->Update(static_cast<uint32_t>(slots), 1);  // the 65,536th id
  EXPECT_EQ(Size(), static_cast<uintmax_t>(2 * discardFileSize));
  EXPECT_EQ(ds->nextEmptySlot(), slots);
  EXPECT_EQ(ds->Update(1, 0), 1);
  EXPECT_EQ(ds->Update(static_cast<uint32_t>(slots), 0), 1);
}

TEST_F(DiscardTest, FailedGrowthRecordsNothing) {
  WriteSlots(64, {{1, 5}, {2, 6}});
  auto ds = Open();  // 64 bytes hold four slots, two used
  ds->Update(3, 7);  // fills the third; the fourth stays the end slot
  {
    y::ScopedFileFaults faults([](y::FileOp op, std::string_view name, size_t) -> y::FileFault {
      // Only resizing this file fails; other operations go through.
      if (op == y::FileOp::Truncate && name.ends_with(discardFname)) return {ENOSPC, 0};
      return {};
    });
    // A fourth id would need a fifth slot as the end, and thus 128 bytes.
    EXPECT_EQ(ds->Update(4, 8), 0);
    EXPECT_EQ(ds->Update(2, 1), 7);  // known ids still count
  }
  EXPECT_EQ(Size(), 64u);
  // Still 0 with the fault gone, so the failed call left no trace of id 4; the next call then
  // grows the file.
  EXPECT_EQ(ds->Update(4, 0), 0);
  EXPECT_EQ(ds->Update(4, 8), 8);
  EXPECT_EQ(Size(), 128u);
}

// Files as a crash, a damaged disk or another writer may leave them.
TEST_F(DiscardTest, LoadsDamagedFiles) {
  struct Row {
    const char* name;
    size_t len;
    std::vector<std::pair<uint64_t, uint64_t>> slots;
    // Size and used slots right after loading, before the row's own update.
    uintmax_t wantSize;
    int wantNext;
  };
  // 65,536 slots, the number that fits in a new file.
  const size_t full = discardFileSize / 16;
  std::vector<std::pair<uint64_t, uint64_t>> all;
  for (uint64_t i = 1; i <= full; ++i) all.emplace_back(i, i);
  const Row rows[] = {
      // Without a free slot the end would fall on slot 0 and overwrite it.
      {"every slot used", discardFileSize, all, 2 * discardFileSize, static_cast<int>(full)},
      {"partial slot", discardFileSize + 5, {{1, 9}, {2, 8}}, discardFileSize, 2},
      {"shorter than a slot", 10, {}, discardFileSize, 0},
      {"unsorted", 4096, {{9, 1}, {2, 8}, {5, 3}}, 4096, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteSlots(row.len, row.slots);
    auto ds = Open();
    ASSERT_TRUE(ds);
    EXPECT_EQ(Size(), row.wantSize);
    EXPECT_EQ(ds->nextEmptySlot(), row.wantNext);
    // A discard of 0 only reads the count. Finding all ids of the unsorted row depends on the sort
    // at load.
    for (const auto& [fid, n] : row.slots) EXPECT_EQ(ds->Update(static_cast<uint32_t>(fid), 0), static_cast<int64_t>(n));
    // Larger than any id in the rows, so it is appended after the used slots and proves that there
    // is room behind them.
    EXPECT_EQ(ds->Update(0xfffffff, 3), 3);
    ASSERT_TRUE(ds->Close());
    std::filesystem::remove(Path());
  }
}

}  // namespace
}  // namespace kiv::qebdb
