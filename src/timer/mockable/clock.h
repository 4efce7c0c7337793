// Clock: wall-clock time that tests can fix with Set.
#ifndef KIV_TIMER_MOCKABLE_CLOCK_H_
#define KIV_TIMER_MOCKABLE_CLOCK_H_

#include <shared_mutex>

#include "timer/time.h"

namespace kiv::timer::mockable {

inline constexpr Time MaxTime = kiv::timer::MaxTime;

class Clock {
 public:
  // Fixes the clock at `t` until UnSet.
  void Set(kiv::timer::Time t);
  // Back to the real time.
  void UnSet();
  // The fixed time when set, else the current time.
  kiv::timer::Time Time() const;

 private:
  mutable std::shared_mutex mu_;
  bool faked_ = false;
  kiv::timer::Time time_{};
};

}  // namespace kiv::timer::mockable

#endif  // KIV_TIMER_MOCKABLE_CLOCK_H_
