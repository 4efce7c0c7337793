/*
 * Checks that compactions and value-log collections run in named spans with the expected
 * attributes. A recording tracer is installed process-wide for each fixture test; the store starts
 * spans on it, and each span writes its attributes and its end into a record shared with the
 * tracer. The tests do real work on a store in a temp directory and then read the records back by
 * name.
 */
#include "qebdb/tracer.h"

#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "qebdb/db_test_helpers.h"
#include "qebdb/value_log.h"

namespace kiv::qebdb {
namespace {

using namespace testutil;

// Held by both the tracer and the live span, so the record is still there to check after the span
// has been destroyed.
struct RecordedSpan {
  std::string name;
  std::map<std::string, std::variant<std::string, int64_t>> attributes;
  bool ended = false;
};

// Keeps every span it starts, ended or not.
class RecordingTracer final : public Tracer {
 public:
  std::unique_ptr<Span> Start(std::string_view name) override {
    std::lock_guard l(mu_);
    spans_.push_back(std::make_shared<RecordedSpan>());
    spans_.back()->name = std::string(name);
    // The span gets a plain pointer to the tracer and locks its mutex even when it ends, so the
    // tracer must outlive it. ScopedSpan sees to that by holding the tracer until its span is
    // gone.
    return std::make_unique<recording>(this, spans_.back());
  }
  // The spans of that name that some work ran in (with attributes).
  std::vector<RecordedSpan> Named(std::string_view name) {
    std::lock_guard l(mu_);
    std::vector<RecordedSpan> out;
    for (const auto& s : spans_) {
      // Spans without attributes are left out, so a run that set none does not count. The records
      // are copied under the lock, and the caller can read them while other spans are still being
      // written.
      if (s->name == name && !s->attributes.empty()) out.push_back(*s);
    }
    return out;
  }

 private:
  class recording final : public Span {
   public:
    recording(RecordingTracer* t, std::shared_ptr<RecordedSpan> s) : t_(t), s_(std::move(s)) {}
    ~recording() override {
      // The tracer's one mutex guards the records too, since a span may end in a different thread
      // from the one that calls Named.
      std::lock_guard l(t_->mu_);
      s_->ended = true;
    }
    void SetAttribute(std::string_view key, std::string_view value) override {
      std::lock_guard l(t_->mu_);
      s_->attributes[std::string(key)] = std::string(value);
    }
    void SetAttribute(std::string_view key, int64_t value) override {
      std::lock_guard l(t_->mu_);
      s_->attributes[std::string(key)] = value;
    }

   private:
    RecordingTracer* t_;
    std::shared_ptr<RecordedSpan> s_;
  };

  std::mutex mu_;
  std::vector<std::shared_ptr<RecordedSpan>> spans_;
};

class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTracer(tracer_); }
  // The tracer is process-wide: left installed, it would go on recording in later tests, and
  // NoTracer expects none.
  void TearDown() override { SetTracer(nullptr); }
  std::shared_ptr<RecordingTracer> tracer_ = std::make_shared<RecordingTracer>();
};

// Uses no fixture, so no tracer is installed: the span stays empty and SetAttribute drops its
// values.
TEST(NoTracer, SpansCostNothingAndRecordNothing) {
  ScopedSpan span("Vedada.GC");
  EXPECT_FALSE(span.active());
  span.SetAttribute("GC rewrite for", "x");
}

TEST_F(TracerTest, CompactionRunsInASpan) {
  TempDir dir;
  auto db = MustOpen(StoreOptions(dir.path()));
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(Put(*db, "k" + std::to_string(t), "v"));
    ASSERT_TRUE(db->Close());
    db = MustOpen(StoreOptions(dir.path()));  // each close flushes a level-0 table
  }
  ASSERT_TRUE(db->Flatten(1));
  // Every compaction that ran, with its definition and table counts; the
  // three level-0 tables went down between them.
  const std::vector<RecordedSpan> spans = tracer_->Named("Vedada.Compaction");
  ASSERT_FALSE(spans.empty());
  int64_t top = 0;
  for (const RecordedSpan& s : spans) {
    // Flatten has returned, so each compaction with attributes must have closed its span.
    EXPECT_TRUE(s.ended);
    ASSERT_EQ(s.attributes.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<std::string>(s.attributes.at("Compaction")));
    EXPECT_NE(std::get<std::string>(s.attributes.at("Compaction")), "");
    ASSERT_TRUE(std::holds_alternative<int64_t>(s.attributes.at("Top tables count")));
    ASSERT_TRUE(std::holds_alternative<int64_t>(s.attributes.at("Bottom tables count")));
    top += std::get<int64_t>(s.attributes.at("Top tables count"));
  }
  EXPECT_EQ(top, 3);
}

TEST_F(TracerTest, ValueLogCollectionRunsInASpan) {
  TempDir dir;
  const Options o = StoreOptions(dir.path());
  {
    auto db = MustOpen(o);
    ASSERT_TRUE(Put(*db, "k", std::string(1000, 'v')));
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(o);  // file 1 is sealed
  // Records 1 MiB of discarded data for file 1, far more than the 1000-byte value put there. This
  // makes the file a candidate at the ratio of 0.5, though its value is still live.
  db->vlog().discard()->Update(1, 1 << 20);
  ASSERT_TRUE(db->RunValueLogGC(0.5));
  const std::vector<RecordedSpan> spans = tracer_->Named("Vedada.GC");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(spans[0].ended);
  EXPECT_EQ(spans[0].attributes.at("GC rewrite for"),
            (std::variant<std::string, int64_t>{vlogFilePath(dir.path(), 1)}));
  // The value was live when its file was collected, so it must still be readable afterwards.
  EXPECT_EQ(GetText(*db, "k"), std::string(1000, 'v'));
}

}  // namespace
}  // namespace kiv::qebdb
