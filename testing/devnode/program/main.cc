// devnode: the local test node as a program, for the demo and for runs of
// the built tool. It serves until SIGINT or SIGTERM.
//
//   devnode [--port N] [--port-file PATH] [--fund ADDRESS] [--amount NKIV] [--utxos N]
//           [--atomic-utxos N] [--network-id N] [--gas-price N] [--no-xchain]
//
// ADDRESS is a 20-byte address in cb58 or as a "P-" chain address. With
// --port 0 (the default) a free port is chosen; --port-file receives it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "address/address.h"
#include "devnode/devnode.h"
#include "ids/short_id.h"
#include "startup/startup.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

bool parseUint(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

int usage() {
  std::fputs(
      "usage: devnode [--port N] [--port-file PATH] [--fund ADDRESS] [--amount NKIV] [--utxos N]\n"
      "               [--atomic-utxos N] [--network-id N] [--gas-price N] [--no-xchain]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::startup::Init();
  uint64_t port = 0, amount = 1'000'000'000'000ULL, count = 3, atomicCount = 0, networkID = 1337, gasPrice = 0;
  bool hasGasPrice = false, noX = false;
  std::string portFile, fund;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string_view v;
    bool ok = true;
    if (a == "--port") {
      ok = value(v) && parseUint(v, port) && port <= 65535;
    } else if (a == "--port-file") {
      ok = value(v);
      portFile = v;
    } else if (a == "--fund") {
      ok = value(v);
      fund = v;
    } else if (a == "--amount") {
      ok = value(v) && parseUint(v, amount);
    } else if (a == "--utxos") {
      ok = value(v) && parseUint(v, count) && count <= 1'000'000;
    } else if (a == "--atomic-utxos") {
      ok = value(v) && parseUint(v, atomicCount) && atomicCount <= 1'000'000;
    } else if (a == "--network-id") {
      ok = value(v) && parseUint(v, networkID) && networkID <= UINT32_MAX;
    } else if (a == "--gas-price") {
      ok = value(v) && parseUint(v, gasPrice);
      hasGasPrice = true;
    } else if (a == "--no-xchain") {
      noX = true;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }

  kiv::devnode::Config cfg;
  cfg.NetworkID = static_cast<uint32_t>(networkID);
  cfg.HasXChain = !noX;
  kiv::devnode::Node node(cfg);
  if (hasGasPrice) node.SetGasPrice(gasPrice);
  if (!fund.empty()) {
    auto addr = fund.find('-') != std::string::npos ? kiv::address::ParseToID(fund) : kiv::ids::ShortFromString(fund);
    if (!addr) {
      std::fprintf(stderr, "devnode: bad --fund address: %s\n", std::string(addr.error().message()).c_str());
      return 2;
    }
    node.Fund(*addr, std::vector<uint64_t>(count, amount));
    if (atomicCount > 0) node.Fund(*addr, std::vector<uint64_t>(atomicCount, amount), node.config().XChainID);
  }
  auto bound = node.Start(static_cast<int>(port));
  if (!bound) {
    std::fprintf(stderr, "devnode: %s\n", std::string(bound.error().message()).c_str());
    return 1;
  }
  if (!portFile.empty()) {
    std::string tmp = portFile + ".tmp";
    {
      std::ofstream f(tmp);
      f << *bound << "\n";
      if (!f) {
        std::fprintf(stderr, "devnode: cannot write %s\n", tmp.c_str());
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), portFile.c_str()) != 0) {
      std::fprintf(stderr, "devnode: cannot write %s\n", portFile.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "devnode: listening on %s (network %u)\n", node.URI().c_str(), cfg.NetworkID);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!stopRequested) pause();
  node.Stop();
  std::fprintf(stderr, "devnode: stopped\n");
  return 0;
}
