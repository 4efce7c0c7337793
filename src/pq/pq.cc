/*
 * Init fills both globals; before it, truthy is empty and errOut null.
 */
#include "pq/pq.h"

namespace kiv::pq {

std::set<std::string> truthy;
std::FILE* errOut = nullptr;

void Init() {
  truthy = {"1", "true", "on", "yes", "y"};
  errOut = stderr;
}

}  // namespace kiv::pq
