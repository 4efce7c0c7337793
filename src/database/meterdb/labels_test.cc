/*
 * Checks the label sets against a table of the expected method names. The test reads the globals
 * without calling Init, so it relies on the test program's start-up having filled them.
 */
#include "database/meterdb/labels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kiv::database::meterdb {
namespace {

// Start-up filled every set with its own single "method" entry.
TEST(MeterdbLabelsTest, EachOperationHasItsMethod) {
  // Written out by hand instead of derived from the labels, so a misspelt or swapped name in Init
  // shows up. A new label needs a row here to be covered.
  const std::pair<const metric::Labels*, const char*> table[] = {
      {&hasLabel, "has"},
      {&getLabel, "get"},
      {&putLabel, "put"},
      {&deleteLabel, "delete"},
      {&newBatchLabel, "new_batch"},
      {&newIteratorLabel, "new_iterator"},
      {&compactLabel, "compact"},
      {&syncLabel, "sync"},
      {&closeLabel, "close"},
      {&healthCheckLabel, "health_check"},
      {&backupLabel, "backup"},
      {&loadLabel, "load"},
      {&batchPutLabel, "batch_put"},
      {&batchDeleteLabel, "batch_delete"},
      {&batchSizeLabel, "batch_size"},
      {&batchWriteLabel, "batch_write"},
      {&batchResetLabel, "batch_reset"},
      {&batchReplayLabel, "batch_replay"},
      {&batchInnerLabel, "batch_inner"},
      {&iteratorNextLabel, "iterator_next"},
      {&iteratorErrorLabel, "iterator_error"},
      {&iteratorKeyLabel, "iterator_key"},
      {&iteratorValueLabel, "iterator_value"},
      {&iteratorReleaseLabel, "iterator_release"},
  };
  std::set<std::string> methods;
  for (const auto& [labels, method] : table) {
    // Stops at an empty set, before at() would throw for the absent key.
    ASSERT_EQ(labels->size(), 1u) << method;
    EXPECT_EQ(labels->at("method"), method);
    methods.insert(labels->at("method"));
  }
  // The set drops duplicates, so a smaller count means that two operations share a method name.
  EXPECT_EQ(methods.size(), std::size(table));
}

}  // namespace
}  // namespace kiv::database::meterdb
