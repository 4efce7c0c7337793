// CRC-32C (Castagnoli, reversed polynomial 0x82F63B78), with the SSE4.2
// instruction where the CPU has it and a table otherwise.
#ifndef KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_
#define KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_

#include <array>
#include <cstdint>
#include <span>

namespace kiv::consensus::engine::chain {

inline constexpr uint32_t Castagnoli = 0x82F63B78;

using Table = std::array<uint32_t, 256>;

// The byte-at-a-time lookup table of a reversed polynomial.
Table MakeTable(uint32_t poly);

// The vote guard's table: MakeTable(Castagnoli), filled by Init.
extern Table voteGuardCRC;

// Continues a CRC-32C over `data` (start with 0). Uses the hardware path
// when available.
uint32_t UpdateCRC32C(uint32_t crc, std::span<const uint8_t> data);
// The same with a table only, for any reversed polynomial's table.
uint32_t UpdateTable(uint32_t crc, const Table& table, std::span<const uint8_t> data);
// Whether UpdateCRC32C uses the SSE4.2 instruction on this CPU.
bool HardwareCRC32C();

void Init();

}  // namespace kiv::consensus::engine::chain

#endif  // KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_
