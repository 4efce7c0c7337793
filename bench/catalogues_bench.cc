// Quorum signature verification and the security-profile digest.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "consensus/config/profile.h"
#include "consensus/protocol/vorlith/suites.h"
#include "formatting/hex.h"

namespace {

namespace vorlith = kiv::consensus::protocol::vorlith;

// Loads named signature vectors from a JSON file and times their verification, then times the hash
// of the strict profile. A vector goes from Load into BM_QuorumVerify, which checks it once before
// the timed loop. Problems in loading end up as empty fields, so that one check covers them.
struct Vector {
  std::vector<uint8_t> pk, msg, ctx, sig;
};

// The signatures committed under testing/vectors/catalogues.
Vector Load(const std::string& name) {
  // Starts from this source file's path rather than from the working directory.
  auto path = std::filesystem::path(__FILE__).parent_path() / "../testing/vectors/catalogues/vectors.json";
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  // With exceptions off, a missing or malformed file gives a discarded value, and Load returns an
  // empty Vector.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!j.is_discarded()) {
    for (const auto& s : j["signatures"]) {
      if (s["name"] != name) continue;
      auto h = [&](const char* k) { return kiv::formatting::HexDecode(s[k].get<std::string>()).value_or(std::vector<uint8_t>{}); };
      return {h("publicKey"), h("message"), h("context"), h("signature")};
    }
  }
  return {};
}

void BM_QuorumVerify(benchmark::State& state, vorlith::QuorumSchemeID scheme, const std::string& name) {
  Vector v = Load(name);
  auto verify = vorlith::DefaultQuorumVerifier(scheme);
  // The emptiness and null tests come before the trial call. Without that call, a rejected
  // signature could be timed as if it had been verified.
  if (v.sig.empty() || verify == nullptr || !verify(v.pk, v.msg, v.ctx, v.sig)) {
    state.SkipWithError("vector missing or not verifying");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(verify(v.pk, v.msg, v.ctx, v.sig));
}
// The last argument must equal the vector's "name" in the JSON, or the benchmark is skipped.
BENCHMARK_CAPTURE(BM_QuorumVerify, MLDSA44, vorlith::QuorumSchemeMLDSA44, "ML-DSA-44");
BENCHMARK_CAPTURE(BM_QuorumVerify, MLDSA65, vorlith::QuorumSchemeMLDSA65, "ML-DSA-65");
BENCHMARK_CAPTURE(BM_QuorumVerify, MLDSA87, vorlith::QuorumSchemeMLDSA87, "ML-DSA-87");
BENCHMARK_CAPTURE(BM_QuorumVerify, SLHDSA192s, vorlith::QuorumSchemeSLHDSA192s, "SLH-DSA-SHAKE-192s");
BENCHMARK_CAPTURE(BM_QuorumVerify, SLHDSA192f, vorlith::QuorumSchemeSLHDSA192f, "SLH-DSA-SHAKE-192f");
BENCHMARK_CAPTURE(BM_QuorumVerify, SLHDSA256s, vorlith::QuorumSchemeSLHDSA256s, "SLH-DSA-SHAKE-256s");

void BM_ProfileDigest(benchmark::State& state) {
  const auto& p = kiv::consensus::config::StrictPQProfile;
  for (auto _ : state) benchmark::DoNotOptimize(kiv::consensus::config::ComputeHash(&p));
}
BENCHMARK(BM_ProfileDigest);

}  // namespace
