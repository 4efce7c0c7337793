// Throttle bounds how many tasks of one batch run at once and collects the
// first error:
//
//   Throttle t(8);
//   for (...) {
//     if (auto r = t.Do(); !r) return r;     // an earlier task failed
//     start a task that ends with t.Done(result);
//   }
//   return t.Finish();
#ifndef KIV_QEBDB_Y_THROTTLE_H_
#define KIV_QEBDB_Y_THROTTLE_H_

#include <mutex>
#include <optional>

#include "errors/error.h"
#include "qebdb/sync/chan.h"
#include "qebdb/sync/waitgroup.h"

namespace kiv::qebdb::y {

class Throttle {
 public:
  explicit Throttle(int max);
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Waits until fewer than max tasks run (then counts one more) or a task
  // has failed (then returns and consumes its error, which Finish will not
  // see again). A queued error is taken before a free slot.
  Result<void> Do();
  // A task's end: queues its error when it failed and frees its slot. A
  // Done without a matching Do stops the process ("Throttle Do Done
  // mismatch").
  void Done(const Result<void>& err = {});
  // Waits for every counted task and returns the first error still queued;
  // later calls return the same without waiting. Do after Finish is a
  // programming error.
  Result<void> Finish();

 private:
  struct Token {};

  std::once_flag once_;
  sync::WaitGroup wg_;
  sync::Chan<Token> ch_;
  sync::Chan<Error> errCh_;
  std::optional<Error> finishErr_;
};

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_THROTTLE_H_
