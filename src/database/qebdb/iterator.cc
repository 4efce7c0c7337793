/*
 * Walks a store transaction through an iterator whose working state is shared with the set that
 * can end it from outside. The constructor registers that state before opening the store iterator.
 * Next positions it on the first call, steps on later ones, and ends the state when the keys run
 * out or an error occurs. Release and closeAll reach the same end(), and neither holds the set's
 * lock and a state's lock together.
 */
#include "database/qebdb/iterator.h"

#include <algorithm>
#include <utility>

namespace kiv::database::qebdb {

struct iteratorState {
  std::mutex mu;
  std::unique_ptr<store::Txn> owned;  // discarded after the iterator closes
  std::unique_ptr<store::Iterator> it;
  Bytes seek;  // empty: rewind
  bool started = false;
  Result<void> err;

  // Closes the store iterator, then the transaction it reads. With mu held.
  void end() {
    // For a caller's transaction `owned` is null, so only the iterator ends and the transaction
    // stays open. Both pointers are reset, so a second call does nothing.
    if (it) it->Close();
    it.reset();
    if (owned) owned->Discard();
    owned.reset();
  }
};

bool iteratorSet::add(const std::shared_ptr<iteratorState>& s, std::optional<kiv::Error>* why) {
  std::lock_guard l(mu_);
  if (closed_) {
    *why = closed_;
    return false;
  }
  std::erase_if(live_, [](const std::weak_ptr<iteratorState>& w) { return w.expired(); });
  live_.push_back(s);
  return true;
}

void iteratorSet::remove(const iteratorState* s) {
  std::lock_guard l(mu_);
  std::erase_if(live_, [s](const std::weak_ptr<iteratorState>& w) {
    auto p = w.lock();
    return !p || p.get() == s;
  });
}

void iteratorSet::closeAll(const kiv::Error& why) {
  std::vector<std::shared_ptr<iteratorState>> open;
  {
    std::lock_guard l(mu_);
    if (!closed_) closed_ = why;
    for (const auto& w : live_) {
      if (auto p = w.lock()) open.push_back(std::move(p));
    }
    live_.clear();
  }
  // Runs after the set's lock is dropped, because taking a state's lock may wait for a Next in
  // progress. The strong references keep the states alive meanwhile.
  for (const auto& s : open) {
    std::lock_guard l(s->mu);
    // An iterator that already ran out holds neither pointer; skipping it keeps its own result
    // from turning into `why`.
    if (!s->it && !s->owned) continue;
    s->end();
    if (s->err) s->err = Fail(why);
  }
}

storeIterator::storeIterator(std::shared_ptr<iteratorSet> set, std::unique_ptr<store::Txn> owned, store::Txn& txn,
                             BytesView start, BytesView prefix)
    : set_(std::move(set)), state_(std::make_shared<iteratorState>()) {
  std::optional<kiv::Error> why;
  if (!set_->add(state_, &why)) {
    if (owned) owned->Discard();
    state_->err = Fail(*why);
    set_.reset();
    return;
  }
  store::IteratorOptions opt = store::DefaultIteratorOptions();
  opt.Prefix.assign(prefix.begin(), prefix.end());
  // With prefix "b", a start of "a" begins at "b" and a start of "bc" begins at "bc". When both
  // are empty the seek key is empty and Next rewinds.
  BytesView from = std::lexicographical_compare(start.begin(), start.end(), prefix.begin(), prefix.end()) ? prefix : start;
  state_->seek.assign(from.begin(), from.end());
  state_->it = txn.NewIterator(opt);
  state_->owned = std::move(owned);
}

storeIterator::storeIterator(kiv::Error err) : state_(std::make_shared<iteratorState>()) { state_->err = Fail(std::move(err)); }

Result<void> storeIterator::Error() const {
  std::lock_guard l(state_->mu);
  return state_->err;
}

bool storeIterator::Next() {
  std::lock_guard l(state_->mu);
  iteratorState& s = *state_;
  key_.clear();
  value_.clear();
  if (!s.it) return false;
  if (!s.started) {
    s.started = true;
    if (s.seek.empty()) {
      s.it->Rewind();
    } else {
      s.it->Seek(s.seek);
    }
  } else {
    s.it->Next();
  }
  if (!s.it->Valid()) {
    // Tells a plain end of the keys from a failure, and must be read before end() destroys the
    // iterator.
    s.err = s.it->Err();
    s.end();
    return false;
  }
  store::Item* item = s.it->Item();
  auto v = item->ValueCopy(std::move(value_));
  if (!v) {
    s.err = Fail(v.error());
    s.end();
    return false;
  }
  value_ = std::move(*v);
  key_ = item->KeyCopy(std::move(key_));
  return true;
}

void storeIterator::Release() {
  {
    std::lock_guard l(state_->mu);
    state_->end();
  }
  key_.clear();
  value_.clear();
  if (set_) {
    set_->remove(state_.get());
    set_.reset();
  }
}

}  // namespace kiv::database::qebdb
