// kiv-create-chains: creates, for each brand, a network and a chain on the
// platform chain and writes the result document.
#include <string>
#include <vector>

#include "cmd/kiv-create-chains/front_end.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  kiv::startup::Init();
  std::vector<std::string> args(argv, argv + argc);
  return kiv::cmd::Main(args);
}
