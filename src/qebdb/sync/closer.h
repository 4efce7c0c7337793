// A stop signal joined with a count of running tasks: the owner counts each
// task it starts, signals them to stop, and waits until every one has
// reported done.
#ifndef KIV_QEBDB_SYNC_CLOSER_H_
#define KIV_QEBDB_SYNC_CLOSER_H_

#include "qebdb/sync/context.h"
#include "qebdb/sync/waitgroup.h"

namespace kiv::qebdb::sync {

class Closer {
 public:
  // `initial` tasks are counted as running.
  explicit Closer(int initial = 0) : ctx_(Context::WithCancel(Context::Background())) { wg_.Add(initial); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  void AddRunning(int delta) { wg_.Add(delta); }
  // Asks the tasks to stop.
  void Signal() { ctx_.Cancel(); }
  bool HasBeenClosed() const { return ctx_.Done(); }
  // Ends when Signal is called: for Select (Done(closer.Ctx())) and as the
  // parent of the tasks' own contexts.
  const Context& Ctx() const { return ctx_; }
  // A task reports that it has finished.
  void Done() { wg_.Done(); }
  // Waits until every counted task has finished.
  void Wait() { wg_.Wait(); }
  void SignalAndWait() {
    Signal();
    Wait();
  }

 private:
  Context ctx_;
  WaitGroup wg_;
};

}  // namespace kiv::qebdb::sync

#endif  // KIV_QEBDB_SYNC_CLOSER_H_
