// The fee configuration and state readers on arbitrary input.
#include <cstdint>
#include <string_view>

#include "node/vms/components/gas/config.h"

#ifdef KIV_LIBFUZZER
#include "startup/startup.h"
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kiv::startup::Init();
  return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::node::vms::components::gas;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  Config c;
  if (c.UnmarshalJSON(s)) {
    // Whatever reads writes back to a text that reads to the same record.
    Config again;
    if (!again.UnmarshalJSON(c.MarshalJSON()) || !(again == c)) __builtin_trap();
  }
  State st;
  if (st.UnmarshalJSON(s)) {
    State again;
    if (!again.UnmarshalJSON(st.MarshalJSON()) || !(again == st)) __builtin_trap();
  }
  return 0;
}
