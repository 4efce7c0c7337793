// Misuse that no result can report (discarding a transaction with open
// iterators, iterating a discarded transaction or a closing store) throws
// a Panic carrying the error; the operation does not go on.
#ifndef KIV_QEBDB_PANIC_H_
#define KIV_QEBDB_PANIC_H_

#include <stdexcept>
#include <string>
#include <utility>

#include "errors/error.h"

namespace kiv::qebdb {

class Panic : public std::logic_error {
 public:
  explicit Panic(Error err) : std::logic_error(std::string(err.message())), err_(std::move(err)) {}
  const Error& error() const { return err_; }

 private:
  Error err_;
};

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_PANIC_H_
