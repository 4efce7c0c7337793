/*
 * Defines the hashes that stand for empty content and fills them in Init(), partly from constants
 * and partly by computing them. Until Init() has run they hold default values, so it must come
 * before any code that compares with them.
 */
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "crypto/keccak/keccak.h"
#include "errors/panic.h"
#include "ethdata/core/types/hashes.h"
#include "ethdata/core/types/hashing.h"
#include "ethdata/core/types/header.h"

namespace kiv::ethdata::core::types {

ethcommon::Hash EmptyRootHash;
ethcommon::Hash EmptyTxsHash;
ethcommon::Hash EmptyReceiptsHash;
ethcommon::Hash EmptyWithdrawalsHash;
ethcommon::Hash EmptyRequestsHash;
ethcommon::Hash EmptyCodeHash;
ethcommon::Hash EmptyUncleHash;

void Init() {
  constexpr std::string_view emptyTrie = "56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421";
  EmptyRootHash = ethcommon::HexToHash(emptyTrie);
  EmptyTxsHash = ethcommon::HexToHash(emptyTrie);
  EmptyReceiptsHash = ethcommon::HexToHash(emptyTrie);
  EmptyWithdrawalsHash = ethcommon::HexToHash(emptyTrie);
  EmptyRequestsHash =
      ethcommon::HexToHash("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EmptyCodeHash = ethcommon::Hash(crypto::keccak::Keccak256Hash(std::span<const uint8_t>()));
  // Builds the registry's entries for the header types on the way.
  auto uncles = rlpHash(std::vector<std::unique_ptr<Header>>());
  if (!uncles) Panic(fmt::format("types: empty uncle hash: {}", uncles.error().message()));
  EmptyUncleHash = *uncles;
}

}  // namespace kiv::ethdata::core::types
