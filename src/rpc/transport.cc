/*
 * Keeps a process-wide table of transports that Init fills with the "qeb" dial and listen pair and
 * LookupTransport reads. No lock guards it, so registration must be over before other threads look
 * names up.
 */
#include "rpc/transport.h"

#include <map>

#include "errors/panic.h"
#include "rpc/qeb_transport.h"

namespace kiv::rpc {
namespace {

// Built on first use, so a registration works whatever the order of static initialisation.
std::map<std::string, Transport, std::less<>>& transports() {
  static std::map<std::string, Transport, std::less<>> t;
  return t;
}

}  // namespace

void RegisterTransport(std::string name, Transport t) {
  // The name is copied, not moved, because the panic text below still needs it.
  auto [it, inserted] = transports().emplace(name, std::move(t));
  if (!inserted) Panic(fmt::format("rpc: transport {} registered twice", name));
}

const Transport* LookupTransport(std::string_view name) {
  auto it = transports().find(name);
  return it == transports().end() ? nullptr : &it->second;
}

void Init() { RegisterTransport("qeb", Transport{dialQEB, listenQEB}); }

}  // namespace kiv::rpc
