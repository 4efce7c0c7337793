// VM IDs: the VM's ASCII name followed by zero bytes up to 32 bytes.
#ifndef KIV_CONSTANTS_VM_IDS_H_
#define KIV_CONSTANTS_VM_IDS_H_

#include <array>
#include <string_view>

#include "ids/id.h"

namespace kiv::constants {

// The ID whose bytes are `name` zero-padded; names longer than 32 bytes are
// rejected at compile time.
consteval ids::ID IDFromName(std::string_view name) {
  // Because the function is consteval, reaching this throw stops the build. A name of exactly 32
  // bytes passes and gets no padding.
  if (name.size() > ids::IDLen) throw "name longer than an ID";
  // Value initialisation supplies the padding, so only the name's own bytes need copying: "evm"
  // becomes 0x65 0x76 0x6D and then 29 zero bytes.
  std::array<uint8_t, ids::IDLen> b{};
  for (size_t i = 0; i < name.size(); ++i) b[i] = static_cast<uint8_t>(name[i]);
  return ids::ID(b);
}

// Each ID follows from its string alone, so editing a string changes the ID, and two constants
// built from the same string would be equal.
inline constexpr ids::ID PlatformVMID = IDFromName("platformvm");
inline constexpr ids::ID ExchangeVMID = IDFromName("xvm");
inline constexpr ids::ID ContractVMID = IDFromName("evm");
inline constexpr ids::ID QuantumVMID = IDFromName("quantumvm");
// The bytes come from "aivm"; nothing of the word Attestation enters the ID.
inline constexpr ids::ID AttestationVMID = IDFromName("aivm");
inline constexpr ids::ID BridgeVMID = IDFromName("bridgevm");
inline constexpr ids::ID MPCVMID = IDFromName("mpcvm");
inline constexpr ids::ID FHEVMID = IDFromName("fhevm");
inline constexpr ids::ID KeyVMID = IDFromName("keyvm");
inline constexpr ids::ID ZKVMID = IDFromName("zkvm");
inline constexpr ids::ID GraphVMID = IDFromName("graphvm");
inline constexpr ids::ID DexVMID = IDFromName("dexvm");
inline constexpr ids::ID OracleVMID = IDFromName("oraclevm");
inline constexpr ids::ID RelayVMID = IDFromName("relayvm");
inline constexpr ids::ID IdentityVMID = IDFromName("identityvm");

// Second names.
inline constexpr ids::ID XVMID = ExchangeVMID;
// These aliases hold the same bytes as the constants they name, so a map keyed by ID cannot keep
// the two names apart.
inline constexpr ids::ID EVMID = ContractVMID;
inline constexpr ids::ID QVMID = QuantumVMID;
inline constexpr ids::ID AIVMID = AttestationVMID;
inline constexpr ids::ID KVMID = KeyVMID;
inline constexpr ids::ID OVMID = OracleVMID;
inline constexpr ids::ID RVMID = RelayVMID;
inline constexpr ids::ID IVMID = IdentityVMID;

}  // namespace kiv::constants

#endif  // KIV_CONSTANTS_VM_IDS_H_
