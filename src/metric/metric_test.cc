/*
 * Checks the type names, the name patterns, the no-op defaults and the labels of the two cache
 * packages. No test here calls Init, so the defaults and patterns must already be installed when
 * the tests start.
 */
#include "metric/metric.h"

#include <gtest/gtest.h>

#include "cache/metercacher/labels.h"
#include "node/cache/metercacher/labels.h"

namespace kiv::metric {
namespace {

TEST(Metric, TypeNames) {
  const struct {
    int t;
    const char* want;
  } cases[] = {{0, "counter"}, {1, "gauge"},   {2, "histogram"}, {3, "summary"},
               {4, "untyped"}, {200, "untyped"}, {-1, "untyped"}};
  for (const auto& c : cases) EXPECT_EQ(String(static_cast<MetricType>(c.t)), c.want) << c.t;
}

TEST(Metric, NamePatterns) {
  // The two patterns differ only in the colon, so "a:b" and ":x" pass as metric names and fail as
  // labels. "9x" fails both for its leading digit.
  const struct {
    const char* name;
    bool metric, label;
  } cases[] = {
      {"kiv_requests_total", true, true}, {"a:b", true, false}, {":x", true, false},
      {"_x9", true, true},                {"9x", false, false}, {"", false, false},
      {"a-b", false, false},              {"a\nb", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidMetricName(c.name), c.metric) << c.name;
    EXPECT_EQ(IsValidLabelName(c.name), c.label) << c.name;
  }
}

TEST(Metric, DefaultsAreNoOp) {
  ASSERT_NE(DefaultRegistry, nullptr);
  EXPECT_EQ(DefaultRegisterer, DefaultRegistry.get());
  EXPECT_EQ(DefaultGatherer, DefaultRegistry.get());
  auto c = DefaultRegisterer->NewCounter("x", "help");
  c->Add(5);
  // The 5 added above was dropped.
  EXPECT_EQ(c->Get(), 0);
  // An empty registry is a success with an empty list, not an error.
  EXPECT_TRUE(DefaultGatherer->Gather()->empty());
  EXPECT_NE(defaultFactory->New("ns"), nullptr);
  EXPECT_GT(processStartTime.sec, 0);
  // 95 is the ASCII code of the underscore.
  EXPECT_EQ(NamespaceSeparatorByte, 95);
}

TEST(Metric, CacheLabels) {
  EXPECT_EQ(cache::metercacher::hitLabels, (Labels{{"result", "hit"}}));
  EXPECT_EQ(cache::metercacher::missLabels, (Labels{{"result", "miss"}}));
  // The two packages define their labels separately, and this keeps them equal.
  EXPECT_EQ(node::cache::metercacher::hitLabels, cache::metercacher::hitLabels);
  EXPECT_EQ(node::cache::metercacher::missLabels, cache::metercacher::missLabels);
}

}  // namespace
}  // namespace kiv::metric
