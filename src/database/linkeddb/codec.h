// The codec registry of the linked-list database: the linear codec as
// version 0, with no size limit beyond MaxInt.
#ifndef KIV_DATABASE_LINKEDDB_CODEC_H_
#define KIV_DATABASE_LINKEDDB_CODEC_H_

#include <cstdint>
#include <memory>

#include "database/codec/codec.h"

namespace kiv::database::linkeddb {

inline constexpr uint16_t CodecVersion = 0;
inline constexpr int defaultCacheSize = 1024;

// Built by Init and only read afterwards.
extern std::shared_ptr<codec::Manager> Codec;

// Stops the process when the registration fails.
void Init();

}  // namespace kiv::database::linkeddb

#endif  // KIV_DATABASE_LINKEDDB_CODEC_H_
