/*
 * A running task is a token in ch_, so that channel's capacity is the limit, while errors queue
 * apart in errCh_. Do puts a token in and Done takes one out. Finish waits on wg_ before it closes
 * both channels and drains the errors.
 */
#include "qebdb/y/throttle.h"

#include "qebdb/sync/select.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb::y {

Throttle::Throttle(int max) : ch_(max > 0 ? max : 1), errCh_(max > 0 ? max : 1) {}

Result<void> Throttle::Do() {
  std::optional<Error> err;
  Token token;
  bool sent = false;
  if (sync::Select(sync::Recv(errCh_, err), sync::Send(ch_, token, &sent)) == 0) {
    AssertTruef(err.has_value(), "Throttle Do after Finish");
    return Fail(*err);
  }
  AssertTruef(sent, "Throttle Do after Finish");
  wg_.Add(1);
  return {};
}

void Throttle::Done(const Result<void>& err) {
  // The error is queued before the token comes out, so a Do that waits for this slot meets it.
  if (!err) (void)errCh_.Send(err.error());
  std::optional<Token> token;
  AssertTruef(ch_.TryRecv(token) == sync::RecvStatus::kValue, "Throttle Do Done mismatch");
  wg_.Done();
}

Result<void> Throttle::Finish() {
  std::call_once(once_, [this] {
    wg_.Wait();
    ch_.Close();
    errCh_.Close();
    std::optional<Error> err;
    while (errCh_.TryRecv(err) == sync::RecvStatus::kValue) {
      if (!finishErr_) finishErr_ = *err;
    }
  });
  if (finishErr_) return Fail(*finishErr_);
  return {};
}

}  // namespace kiv::qebdb::y
