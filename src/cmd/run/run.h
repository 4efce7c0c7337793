// The chain-creation run against the node: node check, balance, existing
// chains, wallet synchronisation, then per brand reuse or CreateNetworkTx,
// re-synchronisation and CreateChainTx; the result document and the aliases
// patch are written only once every brand has its chain.
#ifndef KIV_CMD_RUN_RUN_H_
#define KIV_CMD_RUN_RUN_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmd/inputs.h"
#include "crypto/secp256k1/secp256k1.h"
#include "errors/error.h"
#include "ids/id.h"

namespace kiv::cmd::run {

// Blocks for the given time; tests pass one that returns at once.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void RealSleep(std::chrono::milliseconds d);

inline constexpr std::chrono::milliseconds networkSettle{8000};
inline constexpr std::chrono::milliseconds resyncBackoff{5000};
inline constexpr int resyncAttempts = 5;

struct Inputs {
  std::string Env;
  std::string URI;
  std::string ControlKey;  // "P-" and bech32 of the funding address
  ids::ID VMID;
  std::string Output;
  std::string ApplyAliases;  // empty: no patch
  bool ForceNew = false;
  crypto::secp256k1::PrivateKey Key;
  std::vector<brandSpec> Brands;
  std::vector<loadedSpec> Genesis;  // one per brand, same order
};

// The error's text is the fatal message; nothing is written then.
Result<void> Run(const Inputs& in, const Sleeper& sleep = RealSleep);

}  // namespace kiv::cmd::run

#endif  // KIV_CMD_RUN_RUN_H_
