/*
 * Exercises StandardRegistry from registration through lookup, export, JSON and removal. Each test
 * builds its own registry, so a name used in one never collides with the same name in another. The
 * usual path is to fill a metric, register it, and read it back through Get, GetAll or
 * MarshalJSON, which shows that the registry holds the caller's object and not a copy.
 */
#include "ethdata/metrics/registry.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ethdata/metrics/counter.h"
#include "ethdata/metrics/gauge.h"
#include "ethdata/metrics/healthcheck.h"
#include "ethdata/metrics/histogram.h"
#include "ethdata/metrics/meter.h"
#include "ethdata/metrics/resetting_timer.h"
#include "ethdata/metrics/timer.h"

namespace kiv::ethdata::metrics {
namespace {

// Derives from Metric without being a kind the registry stores, which lets the tests reach the
// path where Register accepts an object and drops it.
struct NotAMetric : Metric {};

TEST(Registry, DuplicateNameFailsWrapped) {
  StandardRegistry r;
  auto g = std::make_shared<Gauge>();
  ASSERT_TRUE(r.Register("g", g));
  auto err = r.Register("g", std::make_shared<Counter>());
  ASSERT_FALSE(err);
  // The error is wrapped: Is still matches ErrDuplicateMetric although the message has gained the
  // name.
  EXPECT_TRUE(Is(err.error(), ErrDuplicateMetric));
  EXPECT_EQ(err.error().message(), "duplicate metric: g");
  // A rejected registration leaves the first metric in place.
  EXPECT_EQ(r.Get("g"), g);
  // The name is checked before the kind.
  EXPECT_FALSE(r.Register("g", std::make_shared<NotAMetric>()));
}

// Success from Register means only that nothing failed, not that the metric was stored. A caller
// who needs to know must ask Get.
TEST(Registry, OtherKindsAndNullAreIgnored) {
  StandardRegistry r;
  EXPECT_TRUE(r.Register("x", std::make_shared<NotAMetric>()));
  EXPECT_EQ(r.Get("x"), nullptr);
  EXPECT_TRUE(r.Register("n", nullptr));
  EXPECT_EQ(r.Get("n"), nullptr);
  EXPECT_TRUE(r.GetAll().empty());
  EXPECT_EQ(r.MarshalJSON().value(), "{}");
}

TEST(Registry, GetAllByKind) {
  StandardRegistry r;
  auto c = std::make_shared<Counter>();
  c->Inc(3);
  auto cf = std::make_shared<CounterFloat64>();
  cf->Inc(1.25);
  auto g = std::make_shared<Gauge>();
  g->Update(-7);
  auto gf = std::make_shared<GaugeFloat64>();
  gf->Update(2.5);
  // The test never runs these checks itself, so the results expected below show that GetAll runs a
  // healthcheck before reading its error.
  auto ok = std::make_shared<Healthcheck>([](Healthcheck& h) { h.Healthy(); });
  auto down = std::make_shared<Healthcheck>([](Healthcheck& h) { h.Unhealthy(Error::New("down")); });
  auto m = NewMeter(std::make_shared<ManualClock>());
  m->Mark(4);
  auto t = NewTimer(std::make_shared<ManualClock>());
  t->Update(100);
  for (auto [name, metric] : std::initializer_list<std::pair<const char*, std::shared_ptr<Metric>>>{
           {"c", c}, {"cf", cf}, {"g", g}, {"gf", gf}, {"ok", ok}, {"down", down}, {"m", m},
           {"t", t}, {"gi", std::make_shared<GaugeInfo>()}, {"rt", std::make_shared<ResettingTimer>()},
           {"h", std::make_shared<StandardHistogram>(NewExpDecaySample(4, 0.015))}}) {
    ASSERT_TRUE(r.Register(name, metric));
  }
  const auto all = r.GetAll();
  EXPECT_EQ(all.size(), 11u);
  // Integer kinds export int64_t and the Float64 kinds double, under the same key, so a reader of
  // the map has to handle both.
  EXPECT_EQ(all.at("c"), (Values{{"count", int64_t{3}}}));
  EXPECT_EQ(all.at("cf"), (Values{{"count", 1.25}}));
  EXPECT_EQ(all.at("g"), (Values{{"value", int64_t{-7}}}));
  EXPECT_EQ(all.at("gf"), (Values{{"value", 2.5}}));
  // A healthy check keeps its "error" key, with null as the value.
  EXPECT_EQ(all.at("ok"), (Values{{"error", nullptr}}));
  EXPECT_EQ(all.at("down"), (Values{{"error", std::string("down")}}));
  // These two kinds are stored, and are among the 11 entries, but export no values.
  EXPECT_TRUE(all.at("gi").empty());
  EXPECT_TRUE(all.at("rt").empty());

  const std::set<std::string> histogramKeys = {"count", "min",  "max", "mean", "stddev",
                                               "median", "75%", "95%", "99%",  "99.9%"};
  const std::set<std::string> rateKeys = {"1m.rate", "5m.rate", "15m.rate", "mean.rate"};
  // Reduces an entry to its key names, so the rates need no expected numbers.
  auto keys = [](const Values& v) {
    std::set<std::string> k;
    for (const auto& [key, value] : v) k.insert(key);
    return k;
  };
  EXPECT_EQ(keys(all.at("h")), histogramKeys);
  std::set<std::string> meterKeys = rateKeys;
  meterKeys.insert("count");
  EXPECT_EQ(keys(all.at("m")), meterKeys);
  EXPECT_EQ(all.at("m").at("count"), Value(int64_t{4}));
  // A timer exports the union of both sets: 10 histogram keys and 4 rates make 14, with a single
  // "count".
  std::set<std::string> timerKeys = histogramKeys;
  timerKeys.insert(rateKeys.begin(), rateKeys.end());
  EXPECT_EQ(keys(all.at("t")), timerKeys);
  // The timer's count is its histogram's, empty while samples are off.
  EXPECT_EQ(all.at("t").at("count"), Value(int64_t{0}));
  // An empty sample still exports its percentiles, as 0.0, instead of leaving the keys out.
  EXPECT_EQ(all.at("t").at("99.9%"), Value(0.0));
  m->Stop();
  t->Stop();
}

TEST(Registry, MarshalJSON) {
  StandardRegistry r;
  auto c = std::make_shared<Counter>();
  c->Inc(3);
  auto gf = std::make_shared<GaugeFloat64>();
  gf->Update(2.5);
  auto down = std::make_shared<Healthcheck>([](Healthcheck& h) { h.Unhealthy(Error::New("a<b")); });
  // A check that reports nothing counts as healthy and gives a null error.
  auto ok = std::make_shared<Healthcheck>([](Healthcheck&) {});
  // Registered out of alphabetical order on purpose; the output below is sorted by name.
  ASSERT_TRUE(r.Register("z/count", c));
  ASSERT_TRUE(r.Register("gauge", gf));
  ASSERT_TRUE(r.Register("down", down));
  ASSERT_TRUE(r.Register("ok", ok));
  EXPECT_EQ(r.MarshalJSON().value(),
            R"({"down":{"error":"a\u003cb"},"gauge":{"value":2.5},"ok":{"error":null},)"
            R"("z/count":{"count":3}})");

  // JSON has no NaN, so this one gauge fails the export of the whole registry, the valid metrics
  // included.
  auto nan = std::make_shared<GaugeFloat64>();
  nan->Update(std::nan(""));
  ASSERT_TRUE(r.Register("nan", nan));
  auto bad = r.MarshalJSON();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "json: unsupported value: NaN");
}

TEST(Registry, EachGetOrRegisterUnregister) {
  StandardRegistry r;
  auto g = std::make_shared<Gauge>();
  EXPECT_EQ(r.GetOrRegister("g", [&] { return g; }), g);
  // The name is taken, so the stored gauge comes back and not a new one.
  EXPECT_EQ(r.GetOrRegister("g", [] { return std::make_shared<Gauge>(); }), g);
  auto stray = std::make_shared<NotAMetric>();
  // The caller gets the object back even though the registry does not keep it, as the following
  // Get shows.
  EXPECT_EQ(r.GetOrRegister("s", [&] { return stray; }), stray);
  EXPECT_EQ(r.Get("s"), nullptr);
  ASSERT_TRUE(r.Register("c", std::make_shared<Counter>()));

  std::set<std::string> seen;
  r.Each([&](const std::string& name, const std::shared_ptr<Metric>&) {
    seen.insert(name);
    // The callback may use the registry: it runs on a copy.
    (void)r.Register(name + "2", std::make_shared<Counter>());
  });
  // The callback has added "c2" and "g2" by now, yet neither was visited.
  EXPECT_EQ(seen, (std::set<std::string>{"c", "g"}));

  // Compared as a difference, because meters made elsewhere in the process may be counted too.
  const size_t meters = detail::arbiterSize();
  ASSERT_TRUE(r.Register("m", NewMeter()));
  EXPECT_EQ(detail::arbiterSize(), meters + 1);
  // Unregistering also takes the meter off the arbiter, so the size falls back to where it began.
  r.Unregister("m");
  EXPECT_EQ(detail::arbiterSize(), meters);
  EXPECT_EQ(r.Get("m"), nullptr);
  // Removing an unknown name does nothing.
  r.Unregister("absent");

  int checks = 0;
  ASSERT_TRUE(r.Register("h", std::make_shared<Healthcheck>([&](Healthcheck&) { ++checks; })));
  // Registering did not run the check, so this call accounts for the single run.
  r.RunHealthchecks();
  EXPECT_EQ(checks, 1);
}

TEST(Registry, ConcurrentRegistrationsOfOneNameStoreOne) {
  StandardRegistry r;
  std::atomic<int> stored{0}, duplicates{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        auto res = r.Register("name" + std::to_string(n), std::make_shared<Gauge>());
        if (res) {
          ++stored;
        } else if (Is(res.error(), ErrDuplicateMetric)) {
          ++duplicates;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 50);
  // 8 threads try 50 names each, 400 attempts in all: one per name succeeds and the other 350 must
  // fail as duplicates. Any other error would leave this count short.
  EXPECT_EQ(duplicates.load(), 7 * 50);
  EXPECT_EQ(r.GetAll().size(), 50u);
}

TEST(Registry, GaugesRegisteredByName) {
  StandardRegistry r;
  auto g = NewRegisteredGauge("requests", &r);
  g->Update(5);
  EXPECT_EQ(r.GetAll().at("requests"), (Values{{"value", int64_t{5}}}));
  auto second = NewRegisteredGauge("requests", &r);
  // The second gauge is usable but unregistered, so updates to it would not appear in GetAll.
  EXPECT_NE(second, g);
  EXPECT_EQ(r.Get("requests"), g);
}

}  // namespace
}  // namespace kiv::ethdata::metrics
