// Rollback of key-share generations after a failed reshare.
#ifndef KIV_THRESHOLD_PROTOCOLS_LSS_ROLLBACK_H_
#define KIV_THRESHOLD_PROTOCOLS_LSS_ROLLBACK_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace kiv::threshold::protocols::lss {

struct GenerationSnapshot {
  uint64_t Generation = 0;
  std::vector<uint8_t> State;
};

struct RollbackManager {
  std::shared_mutex mu;
  std::vector<GenerationSnapshot> history;
  int maxGenerations = 0;
  uint64_t currentGen = 0;
};

std::unique_ptr<RollbackManager> NewRollbackManager(int maxGenerations);

// Filled by Init: empty history with room for 10, at most 10 generations.
extern std::unique_ptr<RollbackManager> defaultRollbackManager;

void Init();

}  // namespace kiv::threshold::protocols::lss

#endif  // KIV_THRESHOLD_PROTOCOLS_LSS_ROLLBACK_H_
