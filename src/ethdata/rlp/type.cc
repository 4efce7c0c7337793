/*
 * Makes the short type name shown in codec messages from the compiler's runtime type name.
 */
#include "ethdata/rlp/type.h"

#include <cxxabi.h>

#include <cstdlib>

namespace kiv::ethdata::rlp::detail {

std::string ShortName(const std::type_info& t) {
  int status = 0;
  // The returned text is malloc memory, so it is copied into full and then freed; free accepts the
  // null of a failed call.
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string full = status == 0 && d != nullptr ? d : t.name();
  std::free(d);
  // Split off template arguments, then keep the innermost scope and the name.
  std::string args;
  // Cutting first keeps a "::" inside the arguments from splitting the name: a::b::C<d::E> becomes
  // b.C<d::E>.
  if (size_t lt = full.find('<'); lt != std::string::npos) {
    args = full.substr(lt);
    full.resize(lt);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t sep = full.find("::", start);
    std::string part = full.substr(start, sep == std::string::npos ? sep : sep - start);
    if (part != "(anonymous namespace)") parts.push_back(part);
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  std::string out = parts.size() >= 2 ? parts[parts.size() - 2] + "." + parts.back()
                                      : (parts.empty() ? full : parts.back());
  return out + args;
}

}  // namespace kiv::ethdata::rlp::detail
