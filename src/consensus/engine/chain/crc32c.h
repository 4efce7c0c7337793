// The vote guard's CRC-32C table; the checksum itself is package crc32c.
#ifndef KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_
#define KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_

#include "crc32c/crc32c.h"

namespace kiv::consensus::engine::chain {

// crc32c::MakeTable(crc32c::Castagnoli), filled by Init.
extern crc32c::Table voteGuardCRC;

void Init();

}  // namespace kiv::consensus::engine::chain

#endif  // KIV_CONSENSUS_ENGINE_CHAIN_CRC32C_H_
