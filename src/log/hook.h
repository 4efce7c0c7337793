// Hooks run on every completed event; samplers may drop events.
#ifndef KIV_LOG_HOOK_H_
#define KIV_LOG_HOOK_H_

#include <string_view>

#include "log/event.h"
#include "log/level.h"

namespace kiv::log {

class Hook {
 public:
  virtual ~Hook() = default;
  // Runs before the message member is appended.
  virtual void Run(Event& e, Level level, std::string_view msg) = 0;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  // false drops the event.
  virtual bool Sample(Level level) = 0;
};

// Adds the timestamp member.
class timestampHook final : public Hook {
 public:
  void Run(Event& e, Level, std::string_view) override { e.Timestamp(); }
};

}  // namespace kiv::log

#endif  // KIV_LOG_HOOK_H_
