// The process-wide registry of published values: named 64-bit counters and
// maps of them, readable by any host that wants to show them. Entries live
// for the life of the process.
#ifndef KIV_QEBDB_Y_PUBLISHED_H_
#define KIV_QEBDB_Y_PUBLISHED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kiv::qebdb::y {

// A counter that many threads add to at once (every read counts itself):
// each thread adds to one of several parts on lines of their own, so that
// no two cores fight over one word; its value is the sum of the parts.
// Set, for values that are set rather than added to, leaves the value in
// the first part.
class PublishedInt {
 public:
  void Add(int64_t delta) { parts_[part()].v.fetch_add(delta, std::memory_order_relaxed); }
  void Set(int64_t v) {
    for (size_t i = 1; i < kParts; ++i) parts_[i].v.store(0, std::memory_order_relaxed);
    parts_[0].v.store(v, std::memory_order_relaxed);
  }
  int64_t Value() const {
    int64_t sum = 0;
    for (const auto& p : parts_) sum += p.v.load(std::memory_order_relaxed);
    return sum;
  }
  std::string String() const { return std::to_string(Value()); }

 private:
  static constexpr size_t kParts = 16;
  struct alignas(64) part_ {
    std::atomic<int64_t> v{0};
  };
  // The calling thread's part, fixed for its life.
  static size_t part();

  part_ parts_[kParts];
};

// One integer per key, keys in byte order.
class PublishedMap {
 public:
  // Adds to the key's integer, creating it at 0 first.
  void Add(std::string_view key, int64_t delta);
  // Sets the key's integer to v, creating it first.
  void Set(std::string_view key, int64_t v);
  // The key's integer, created at 0 when missing. It lives as long as the
  // map, so that a frequent caller resolves it once and then adds to it or
  // sets it without the map's lock.
  PublishedInt& Slot(std::string_view key);
  std::optional<int64_t> Get(std::string_view key) const;
  void Each(const std::function<void(const std::string& key, int64_t value)>& fn) const;
  // {"key": value, ...}
  std::string String() const;

 private:
  mutable std::shared_mutex mu_;
  // Integers are never replaced or removed: slots handed out stay valid.
  std::map<std::string, std::shared_ptr<PublishedInt>, std::less<>> m_;
};

// The counter published under `name`, made on first use. A name published
// before as a map is a programming error that stops the process.
PublishedInt& PublishInt(std::string_view name);
// The same for a map.
PublishedMap& PublishMap(std::string_view name);

// Every published value's name and text, names in byte order.
void EachPublished(const std::function<void(const std::string& name, const std::string& text)>& fn);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_PUBLISHED_H_
