// CRC-32C (Castagnoli, reversed polynomial 0x82F63B78), with the SSE4.2
// instruction where the CPU has it and a table otherwise. Shared by every
// package that checksums with it.
#ifndef KIV_CRC32C_CRC32C_H_
#define KIV_CRC32C_CRC32C_H_

#include <array>
#include <cstdint>
#include <span>

namespace kiv::crc32c {

inline constexpr uint32_t Castagnoli = 0x82F63B78;

using Table = std::array<uint32_t, 256>;

// The byte-at-a-time lookup table of a reversed polynomial.
Table MakeTable(uint32_t poly);

// Continues a CRC-32C over `data` (start with 0). Uses the hardware path
// when available.
uint32_t Update(uint32_t crc, std::span<const uint8_t> data);
// The same with a table only, for any reversed polynomial's table.
uint32_t UpdateTable(uint32_t crc, const Table& table, std::span<const uint8_t> data);
// Whether Update uses the SSE4.2 instruction on this CPU.
bool Hardware();

// The standard CRC-32C of `data` (initial value 0).
inline uint32_t Checksum(std::span<const uint8_t> data) { return Update(0, data); }

}  // namespace kiv::crc32c

#endif  // KIV_CRC32C_CRC32C_H_
