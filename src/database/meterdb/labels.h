// The label sets of the metered database, one per operation: {"method":
// NAME}. Filled by Init and only read afterwards.
#ifndef KIV_DATABASE_METERDB_LABELS_H_
#define KIV_DATABASE_METERDB_LABELS_H_

#include "metric/metric.h"

namespace kiv::database::meterdb {

// Operations called on the database itself. Until Init has run these sets are empty and carry no
// "method" entry.
extern metric::Labels hasLabel;
extern metric::Labels getLabel;
extern metric::Labels putLabel;
extern metric::Labels deleteLabel;
extern metric::Labels newBatchLabel;
extern metric::Labels newIteratorLabel;
extern metric::Labels compactLabel;
extern metric::Labels syncLabel;
extern metric::Labels closeLabel;
extern metric::Labels healthCheckLabel;
extern metric::Labels backupLabel;
extern metric::Labels loadLabel;
// Operations on a batch; their method names start with "batch_", which keeps batch_put apart from
// put.
extern metric::Labels batchPutLabel;
extern metric::Labels batchDeleteLabel;
extern metric::Labels batchSizeLabel;
extern metric::Labels batchWriteLabel;
extern metric::Labels batchResetLabel;
extern metric::Labels batchReplayLabel;
extern metric::Labels batchInnerLabel;
// Operations on an iterator, named with "iterator_" in the same way.
extern metric::Labels iteratorNextLabel;
extern metric::Labels iteratorErrorLabel;
extern metric::Labels iteratorKeyLabel;
extern metric::Labels iteratorValueLabel;
extern metric::Labels iteratorReleaseLabel;

// Fills all the sets above; call it once at start-up, before other threads read them.
void Init();

}  // namespace kiv::database::meterdb

#endif  // KIV_DATABASE_METERDB_LABELS_H_
