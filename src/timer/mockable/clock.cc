/*
 * Switches between a fixed time and the real one under a shared mutex, so concurrent readers do
 * not block one another.
 */
#include "timer/mockable/clock.h"

#include <mutex>

namespace kiv::timer::mockable {

void Clock::Set(kiv::timer::Time t) {
  std::unique_lock lock(mu_);
  faked_ = true;
  time_ = t;
}

void Clock::UnSet() {
  std::unique_lock lock(mu_);
  faked_ = false;
}

kiv::timer::Time Clock::Time() const {
  std::shared_lock lock(mu_);
  return faked_ ? time_ : Now();
}

}  // namespace kiv::timer::mockable
