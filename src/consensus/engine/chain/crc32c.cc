/*
 * Holds one shared CRC-32C table, which has no Castagnoli entries until Init runs.
 */
#include "consensus/engine/chain/crc32c.h"

namespace kiv::consensus::engine::chain {

crc32c::Table voteGuardCRC;

void Init() { voteGuardCRC = crc32c::MakeTable(crc32c::Castagnoli); }

}  // namespace kiv::consensus::engine::chain
