/*
 * Holds the label sets that tell the metered database's operations apart, each a single "method"
 * entry. They are globals that start out empty and get their contents in Init, so Init has to run
 * before anything reads them. No lock guards them, which is sound only while nothing writes after
 * start-up.
 */
#include "database/meterdb/labels.h"

namespace kiv::database::meterdb {

metric::Labels hasLabel;
metric::Labels getLabel;
metric::Labels putLabel;
metric::Labels deleteLabel;
metric::Labels newBatchLabel;
metric::Labels newIteratorLabel;
metric::Labels compactLabel;
metric::Labels syncLabel;
metric::Labels closeLabel;
metric::Labels healthCheckLabel;
metric::Labels backupLabel;
metric::Labels loadLabel;
// Operations on a batch or an iterator have sets of their own, so that a put into a batch is not
// counted as a put on the database.
metric::Labels batchPutLabel;
metric::Labels batchDeleteLabel;
metric::Labels batchSizeLabel;
metric::Labels batchWriteLabel;
metric::Labels batchResetLabel;
metric::Labels batchReplayLabel;
metric::Labels batchInnerLabel;
metric::Labels iteratorNextLabel;
metric::Labels iteratorErrorLabel;
metric::Labels iteratorKeyLabel;
metric::Labels iteratorValueLabel;
metric::Labels iteratorReleaseLabel;

// Assigns whole sets, so a second call leaves the same contents; it must not run while another
// thread reads them. A new label needs its definition above, its declaration in the header and a
// line here.
void Init() {
  hasLabel = {{"method", "has"}};
  getLabel = {{"method", "get"}};
  putLabel = {{"method", "put"}};
  deleteLabel = {{"method", "delete"}};
  newBatchLabel = {{"method", "new_batch"}};
  newIteratorLabel = {{"method", "new_iterator"}};
  compactLabel = {{"method", "compact"}};
  syncLabel = {{"method", "sync"}};
  closeLabel = {{"method", "close"}};
  healthCheckLabel = {{"method", "health_check"}};
  backupLabel = {{"method", "backup"}};
  loadLabel = {{"method", "load"}};
  batchPutLabel = {{"method", "batch_put"}};
  batchDeleteLabel = {{"method", "batch_delete"}};
  batchSizeLabel = {{"method", "batch_size"}};
  batchWriteLabel = {{"method", "batch_write"}};
  batchResetLabel = {{"method", "batch_reset"}};
  batchReplayLabel = {{"method", "batch_replay"}};
  batchInnerLabel = {{"method", "batch_inner"}};
  iteratorNextLabel = {{"method", "iterator_next"}};
  iteratorErrorLabel = {{"method", "iterator_error"}};
  iteratorKeyLabel = {{"method", "iterator_key"}};
  iteratorValueLabel = {{"method", "iterator_value"}};
  iteratorReleaseLabel = {{"method", "iterator_release"}};
}

}  // namespace kiv::database::meterdb
