#include "qebdb/y/watermark.h"

#include <functional>
#include <queue>
#include <thread>
#include <unordered_map>

#include "qebdb/sync/select.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

void WaterMark::Init(sync::Closer& closer) {
  std::thread([this, &closer] { process(closer); }).detach();
}

void WaterMark::send(uint64_t index, std::vector<uint64_t> indices, bool done,
                     std::shared_ptr<sync::Event> waiter) {
  mark m;
  m.index = index;
  m.indices = std::move(indices);
  m.done = done;
  m.waiter = std::move(waiter);
  (void)markCh_.Send(std::move(m));
}

void WaterMark::Begin(uint64_t index) {
  lastIndex_.store(index, std::memory_order_release);
  send(index, {}, false, nullptr);
}

void WaterMark::BeginMany(std::vector<uint64_t> indices) {
  if (!indices.empty()) lastIndex_.store(indices.back(), std::memory_order_release);
  send(0, std::move(indices), false, nullptr);
}

void WaterMark::Done(uint64_t index) { send(index, {}, true, nullptr); }

void WaterMark::DoneMany(std::vector<uint64_t> indices) { send(0, std::move(indices), true, nullptr); }

Result<void> WaterMark::WaitForMark(const sync::Context& ctx, uint64_t index) {
  if (DoneUntil() >= index) return {};
  auto waiter = std::make_shared<sync::Event>();
  send(index, {}, false, waiter);
  if (sync::Select(sync::Fired(*waiter), sync::Done(ctx)) == 0) return {};
  return ctx.Err();
}

void WaterMark::process(sync::Closer& closer) {
  std::unordered_map<uint64_t, int64_t> pending;
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> indices;
  std::unordered_map<uint64_t, std::vector<std::shared_ptr<sync::Event>>> waiters;

  auto processOne = [&](uint64_t index, bool done) {
    auto [it, fresh] = pending.try_emplace(index, 0);
    if (fresh) indices.push(index);
    it->second += done ? -1 : 1;

    const uint64_t doneUntil = DoneUntil();
    AssertTruef(doneUntil <= index, "Name: {} doneUntil: {}. Index: {}", Name, doneUntil, index);

    uint64_t until = doneUntil;
    while (!indices.empty()) {
      const uint64_t min = indices.top();
      if (pending[min] > 0) break;  // a count below zero counts as done
      indices.pop();
      pending.erase(min);
      until = min;
    }
    if (until != doneUntil) {
      uint64_t expected = doneUntil;
      AssertTrue(doneUntil_.compare_exchange_strong(expected, until, std::memory_order_acq_rel));
    }

    auto notifyAndRemove = [&](auto wit) {
      for (auto& w : wit->second) w->Set();
      waiters.erase(wit);
    };
    // A large jump of doneUntil visits the waiting indices, not every index
    // in between.
    if (until - doneUntil <= waiters.size()) {
      for (uint64_t idx = doneUntil + 1; idx <= until && idx != 0; ++idx) {
        if (auto wit = waiters.find(idx); wit != waiters.end()) notifyAndRemove(wit);
      }
    } else {
      for (auto wit = waiters.begin(); wit != waiters.end();) {
        auto next = std::next(wit);
        if (wit->first <= until) notifyAndRemove(wit);
        wit = next;
      }
    }
  };

  for (;;) {
    std::optional<mark> m;
    if (sync::Select(sync::Done(closer.Ctx()), sync::Recv(markCh_, m)) == 0 || !m) break;
    if (m->waiter) {
      if (DoneUntil() >= m->index) {
        m->waiter->Set();
      } else {
        waiters[m->index].push_back(std::move(m->waiter));
      }
      continue;
    }
    if (m->index > 0 || m->indices.empty()) processOne(m->index, m->done);
    for (uint64_t idx : m->indices) processOne(idx, m->done);
  }
  closer.Done();
}

}  // namespace kiv::qebdb::y
