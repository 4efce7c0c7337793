// Settings of the post-quantum helpers.
#ifndef KIV_PQ_PQ_H_
#define KIV_PQ_PQ_H_

#include <cstdio>
#include <set>
#include <string>

namespace kiv::pq {

// Texts that switch a post-quantum option on; filled by Init.
extern std::set<std::string> truthy;
// Where diagnostics go; the process's standard error after Init.
extern std::FILE* errOut;

void Init();

}  // namespace kiv::pq

#endif  // KIV_PQ_PQ_H_
