/*
 * Formats four name and symbol errors from the limits in the header, so the messages follow those
 * constants: the last ends in "maximum size is 4". Until Init runs, the optionals are empty and
 * must not be dereferenced.
 */
#include "node/vms/xvm/txs/executor/errors.h"

namespace kiv::node::vms::xvm::txs::executor {

std::optional<Error> errNameTooShort;
std::optional<Error> errNameTooLong;
std::optional<Error> errSymbolTooShort;
std::optional<Error> errSymbolTooLong;

void Init() {
  errNameTooShort = Errorf("name is too short, minimum size is {}", minNameLen);
  errNameTooLong = Errorf("name is too long, maximum size is {}", maxNameLen);
  errSymbolTooShort = Errorf("symbol is too short, minimum size is {}", minSymbolLen);
  errSymbolTooLong = Errorf("symbol is too long, maximum size is {}", maxSymbolLen);
}

}  // namespace kiv::node::vms::xvm::txs::executor
