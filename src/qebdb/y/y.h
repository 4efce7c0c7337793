// Start-up of the store's utility package.
#ifndef KIV_QEBDB_Y_Y_H_
#define KIV_QEBDB_Y_Y_H_

namespace kiv::qebdb::y {

// Fills the CRC-32C table, records the data-sync open flag, registers the
// published counters and seeds the process-wide generator with the current
// time in nanoseconds, in that order. Starts no task.
void Init();

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_Y_H_
