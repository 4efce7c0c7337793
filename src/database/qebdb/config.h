// The adapter's JSON configuration and the tuned store options it applies
// over.
#ifndef KIV_DATABASE_QEBDB_CONFIG_H_
#define KIV_DATABASE_QEBDB_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "qebdb/options.h"

namespace kiv::database::qebdb {

// Each field is taken over the tuned options only when it passes its rule
// (see applyConfig); zero values leave the option alone.
struct Config {
  bool SyncWrites = false;            // "syncWrites": true only
  int64_t NumCompactors = 0;          // "numCompactors": > 0
  int64_t NumMemtables = 0;           // "numMemtables": > 0
  int64_t MemTableSize = 0;           // "memTableSize": > 0
  int64_t ValueLogFileSize = 0;       // "valueLogFileSize": > 0
  uint32_t ValueLogMaxEntries = 0;    // "valueLogMaxEntries": not 0
  int64_t BlockCacheSize = 0;         // "blockCacheSize": > 0
  int64_t IndexCacheSize = 0;         // "indexCacheSize": > 0
  double BloomFalsePositive = 0;      // "bloomFalsePositive": > 0
  int64_t ValueThreshold = 0;         // "valueThreshold": > 0
  std::string Compression;            // "compression": "none", "snappy" or "zstd"
  int64_t ZSTDCompressionLevel = 0;   // "zstdCompressionLevel": > 0
};

// Decodes one JSON object into a Config. Keys match without regard to
// case, unknown keys are skipped, null leaves a field alone, and a value of
// the wrong type (a fraction or an out-of-range number for an integer
// included) fails the whole decoding.
Result<Config> decodeConfig(std::string_view json);

// Takes the fields of cfg that pass their rules over opt.
void applyConfig(const Config& cfg, ::kiv::qebdb::Options& opt);

// Writes the adapter's 23 tuned options over the store's defaults.
void setTunedOptions(::kiv::qebdb::Options& opt);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_CONFIG_H_
