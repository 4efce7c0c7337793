// devnode: the local test node as a program, for the demo and for runs of
// the built tool. It serves until SIGINT or SIGTERM.
//
//   devnode [--port N] [--port-file PATH] [--fund ADDRESS] [--fund-mnemonic PATH]
//           [--new-mnemonic PATH] [--amount NKIV] [--utxos N] [--atomic-utxos N]
//           [--network-id N] [--gas-price N] [--no-xchain]
//
// ADDRESS is a 20-byte address in cb58 or as a "P-" chain address.
// --fund-mnemonic funds the tool's funding key (m/44'/9000'/0'/0/5) of the
// mnemonic in PATH; --new-mnemonic first writes a fresh 12-word mnemonic
// there, readable only by its owner, and funds it. With --port 0 (the
// default) a free port is chosen; --port-file receives it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <fmt/format.h>

#include "address/address.h"
#include "bip39/wordlists/wordlists.h"
#include "cmd/key.h"
#include "cmd/text.h"
#include "crypto/hash/hashing.h"
#include "devnode/devnode.h"
#include "ids/short_id.h"
#include "startup/startup.h"

namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler; main does the actual shutdown.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Accepts plain decimal digits only: no sign, no spaces, at most 20 characters, the length of
// UINT64_MAX. `out` is written only on success, so a rejected argument leaves the default in
// place.
bool parseUint(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161 a last digit 5 passes,
    // giving exactly UINT64_MAX, while for 6 the bound drops to ...160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Twelve words from 128 bits of fresh entropy and its 4-bit checksum.
std::string newMnemonic() {
  std::array<uint8_t, 16> entropy{};
  // The empty string stands for failure; main checks for it before writing the file.
  if (RAND_bytes(entropy.data(), static_cast<int>(entropy.size())) != 1) return "";
  auto sum = kiv::crypto::hash::ComputeHash256Array(entropy);
  std::string out;
  for (int w = 0; w < 12; ++w) {
    uint32_t idx = 0;
    for (int b = 0; b < 11; ++b) {
      int bit = w * 11 + b;
      // The 12 words take 132 bits, most significant first: 0 to 127 from the entropy, 128 to 131
      // from the top of the hash's first byte. The last word covers bits 121 to 131, that is seven
      // entropy bits and the four checksum bits.
      uint8_t byte = bit < 128 ? entropy[bit / 8] : sum[0];
      int pos = bit < 128 ? bit % 8 : bit - 128;
      idx = (idx << 1) | ((byte >> (7 - pos)) & 1);
    }
    if (!out.empty()) out += ' ';
    out += kiv::bip39::wordlists::English.at(idx);
  }
  return out;
}

// The mode given to open counts only when the file is created, so fchmod sets it again for one
// that already existed. A short write counts as failure, and the descriptor is closed on every
// path once it is open.
bool writePrivate(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::string line = text + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = ::fchmod(fd, 0600) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

int usage() {
  std::fputs(
      "usage: devnode [--port N] [--port-file PATH] [--fund ADDRESS] [--fund-mnemonic PATH]\n"
      "               [--new-mnemonic PATH] [--amount NKIV] [--utxos N] [--atomic-utxos N]\n"
      "               [--network-id N] [--gas-price N] [--no-xchain]\n",
      stderr);
  return 2;
}

}  // namespace

// Exits with 2 for bad arguments, mnemonic or address, 1 when a file cannot be written or the node
// cannot start, and 0 after a signal.
int main(int argc, char** argv) {
  kiv::startup::Init();
  // The amount is per UTXO, not a total: the defaults fund three of 1'000'000'000'000 each.
  uint64_t port = 0, amount = 1'000'000'000'000ULL, count = 3, atomicCount = 0, networkID = 1337, gasPrice = 0;
  // Tells an explicit --gas-price 0 from no option at all, in which case the node keeps its own
  // price.
  bool hasGasPrice = false, noX = false;
  std::string portFile, fund, mnemonicFile;
  bool generate = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument as the option's value and moves i past it; false when the option is
    // the last argument.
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
    } else if (a == "--fund-mnemonic" || a == "--new-mnemonic") {
      // Both options share one path and one flag, so when several are given the last decides both
      // the file and whether it is overwritten.
      ok = value(v);
      mnemonicFile = v;
      generate = a == "--new-mnemonic";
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
  if (!mnemonicFile.empty()) {
    std::string mnemonic;
    if (generate) {
      mnemonic = newMnemonic();
      if (mnemonic.empty() || !writePrivate(mnemonicFile, mnemonic)) {
        std::fprintf(stderr, "devnode: cannot write %s\n", mnemonicFile.c_str());
        return 1;
      }
    } else {
      std::ifstream f(mnemonicFile);
      // Reading up to a NUL takes in the whole file, even when the words are spread over lines;
      // TrimSpace drops the newline at the end.
      std::getline(f, mnemonic, '\0');
    }
    auto key = kiv::cmd::deriveStakingKey(kiv::cmd::TrimSpace(mnemonic), kiv::cmd::defaultStakingPath);
    if (!key) {
      std::fprintf(stderr, "devnode: bad mnemonic in %s\n", mnemonicFile.c_str());
      return 2;
    }
    // Replaces any --fund address: with a mnemonic file given, only its key is funded.
    fund = key->Address().String();
  }
  if (!fund.empty()) {
    // The cb58 alphabet has no '-', so a dash marks the chain-address form.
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
  // Written only now because port 0 is resolved by Start. The inner block closes the temporary
  // file before the rename, so that whoever waits for the port file finds it complete.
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
