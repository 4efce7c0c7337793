// The one start-up routine: calls each package's initialisation in dependency
// order. It runs first thing in main and in the test main, starts no thread,
// and does its work only once.
#ifndef KIV_STARTUP_STARTUP_H_
#define KIV_STARTUP_STARTUP_H_

namespace kiv::startup {

void Init();

}  // namespace kiv::startup

#endif  // KIV_STARTUP_STARTUP_H_
