#include "qebdb/request.h"

#include <gtest/gtest.h>

#include <thread>

#include "qebdb/errors.h"

namespace kiv::qebdb {
namespace {

TEST(EntryTest, ThresholdIsFixedOnce) {
  struct Row {
    size_t valueLen;
    int64_t threshold;
    int64_t size;
    bool inline_;
  };
  const Row rows[] = {
      {63, 64, 10 + 63 + 2, true},  // one byte short of the threshold stays inline
      {64, 64, 10 + 14, false},     // at the threshold: a value pointer
      {0, 1, 10 + 2, true},
  };
  for (const Row& row : rows) {
    Entry e = NewEntry(std::vector<uint8_t>(10, 'k'), std::vector<uint8_t>(row.valueLen, 'v'));
    EXPECT_EQ(e.estimateSizeAndSetThreshold(row.threshold), row.size);
    // A later threshold does not move the entry.
    EXPECT_EQ(e.skipVlogAndSetThreshold(row.inline_ ? 1 : 1 << 20), row.inline_);
    EXPECT_EQ(e.valThreshold, row.threshold);
  }
}

TEST(RequestTest, WaitGivesTheOutcomeAndPoolsTheRequest) {
  request* r = getRequest();
  r->Entries.push_back(NewEntry(std::vector<uint8_t>{1}, std::vector<uint8_t>{2}));
  r->IncrRef();
  r->IncrRef();  // a second holder, as the change publisher is
  r->Wg.Add(1);
  std::thread writer([r] {
    r->Ptrs.emplace_back();
    r->Err = Fail(ErrBlockedWrites);
    r->Wg.Done();
  });
  auto out = r->Wait();
  writer.join();
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), ErrBlockedWrites));
  EXPECT_EQ(r->ref.load(), 1);
  EXPECT_EQ(r->Entries.size(), 1u);  // still held
  r->DecrRef();
  request* again = getRequest();  // reset, whether reused or new
  EXPECT_TRUE(again->Entries.empty());
  EXPECT_TRUE(again->Ptrs.empty());
  EXPECT_TRUE(again->Err.has_value());
  EXPECT_EQ(again->ref.load(), 0);
  again->DecrRef();
}

}  // namespace
}  // namespace kiv::qebdb
