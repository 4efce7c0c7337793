// Untrusted bytes through the key, signature, mnemonic and 0x-hex readers.
#include <cstdint>
#include <span>
#include <string_view>

#include "bip39/bip39.h"
#include "crypto/secp256k1/secp256k1.h"
#include "ethcommon/hexutil/hexutil.h"
#include "ethcommon/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::span<const uint8_t> b(data, size);
  std::string_view s(reinterpret_cast<const char*>(data), size);

  if (auto pk = crypto::secp256k1::ToPublicKey(b)) {
    // Every accepted encoding re-encodes to a key that parses again.
    if (!crypto::secp256k1::ToPublicKey(pk->Bytes())) __builtin_trap();
  }
  if (size >= 32 + 65) {
    auto r = crypto::secp256k1::RecoverPublicKeyFromHash(b.first(32), b.subspan(32, 65));
    if (r && !r->VerifyHash(b.first(32), b.subspan(32, 65))) {
      // Recovery accepts high-S signatures that verification refuses; only
      // low-S ones must verify.
      if (b[64] < 0x7f) __builtin_trap();
    }
  }
  crypto::secp256k1::PrivateKey key;
  (void)key.UnmarshalJSON(s);
  (void)crypto::secp256k1::ToPrivateKey(b);
  (void)bip39::EntropyFromMnemonic(s);

  ethcommon::hexutil::Big big;
  (void)big.UnmarshalJSON(s);
  ethcommon::hexutil::Bytes bytes;
  (void)bytes.UnmarshalText(s);
  ethcommon::hexutil::Uint64 u;
  (void)u.UnmarshalText(s);
  ethcommon::Address a;
  if (a.UnmarshalText(s)) {
    ethcommon::Address back;
    if (!back.UnmarshalText(a.String()) || back != a) __builtin_trap();
  }
  ethcommon::Hash h;
  (void)h.UnmarshalJSON(s);
  (void)ethcommon::HexToHash(s);
  return 0;
}
