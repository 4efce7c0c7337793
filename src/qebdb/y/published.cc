/*
 * Named values are created on first use and kept in one registry, from which EachPublished reads
 * them as text. The registry's mutex guards the names, each map's shared mutex guards its keys,
 * and the integers themselves are atomics updated without a lock. Entries are not erased, so
 * references handed out stay valid after the locks are released. Listing takes the registry's
 * mutex first and a map's lock inside it; code that takes both must keep that order.
 */
#include "qebdb/y/published.h"

#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "errors/panic.h"

namespace kiv::qebdb::y {

namespace {

using Entry = std::variant<std::unique_ptr<PublishedInt>, std::unique_ptr<PublishedMap>>;

// mu guards vars. std::less<> lets a string_view be looked up without building a string first.
struct Registry {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> vars;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: tasks may outlive main
  return *r;
}

// Lookup and creation share one lock, so two threads publishing a new name at once get the same
// object.
template <class T>
T& Publish(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> l(r.mu);
  auto it = r.vars.find(name);
  if (it == r.vars.end()) {
    it = r.vars.emplace(std::string(name), std::make_unique<T>()).first;
  }
  // get_if gives null when the entry holds the other kind. The dereference after it relies on
  // Panic not returning.
  auto* p = std::get_if<std::unique_ptr<T>>(&it->second);
  if (p == nullptr) Panic(fmt::format("published value {} has another kind", name));
  return **p;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

size_t PublishedInt::part() {
  static std::atomic<size_t> next{0};
  // Threads are dealt parts in turn, so the 17th shares part 0 with the first. Parts can thus have
  // several writers, and adding has to stay atomic.
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kParts;
  return mine;
}

PublishedInt& PublishedMap::Slot(std::string_view key) {
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    auto it = m_.find(key);
    if (it != m_.end()) return *it->second;
  }
  // Another thread may have created the key between the two locks. Looking it up again and filling
  // only a null pointer keeps the integer that thread already handed out.
  std::unique_lock<std::shared_mutex> l(mu_);
  auto& v = m_[std::string(key)];
  if (!v) v = std::make_shared<PublishedInt>();
  return *v;
}

void PublishedMap::Add(std::string_view key, int64_t delta) { Slot(key).Add(delta); }

void PublishedMap::Set(std::string_view key, int64_t v) { Slot(key).Set(v); }

std::optional<int64_t> PublishedMap::Get(std::string_view key) const {
  std::shared_lock<std::shared_mutex> l(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second->Value();
}

void PublishedMap::Each(const std::function<void(const std::string&, int64_t)>& fn) const {
  // fn runs on a copy with the lock released, so it may itself add new keys to this map without
  // deadlock.
  std::map<std::string, int64_t> copy;
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    for (const auto& [k, v] : m_) copy.emplace(k, v->Value());
  }
  for (const auto& [k, v] : copy) fn(k, v);
}

std::string PublishedMap::String() const {
  std::string out = "{";
  bool first = true;
  Each([&](const std::string& k, int64_t v) {
    out += fmt::format("{}{}: {}", first ? "" : ", ", Quote(k), v);
    first = false;
  });
  return out + "}";
}

PublishedInt& PublishInt(std::string_view name) { return Publish<PublishedInt>(name); }
PublishedMap& PublishMap(std::string_view name) { return Publish<PublishedMap>(name); }

void EachPublished(const std::function<void(const std::string&, const std::string&)>& fn) {
  // The texts are built under the lock but passed on after it, so fn may publish or look up
  // values. Counters keep moving meanwhile: the list is not a single instant's picture.
  std::vector<std::pair<std::string, std::string>> items;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.mu);
    for (const auto& [name, e] : r.vars) {
      std::visit([&](const auto& p) { items.emplace_back(name, p->String()); }, e);
    }
  }
  for (const auto& [n, t] : items) fn(n, t);
}

}  // namespace kiv::qebdb::y
