/*
 * Fills process-wide state by plain assignment with no guard of its own, so it has to run before
 * the threads that use that state start.
 */
#include "qebdb/y/y.h"

#include <fcntl.h>

#include <chrono>

#include "qebdb/y/checksum.h"
#include "qebdb/y/file.h"
#include "qebdb/y/metrics.h"
#include "qebdb/y/rand.h"

namespace kiv::qebdb::y {

void Init() {
  CastagnoliCrcTable = crc32c::MakeTable(crc32c::Castagnoli);
  datasyncFileFlag = O_DSYNC;
  InitMetrics();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  SeedRand(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

}  // namespace kiv::qebdb::y
