// Transports of the RPC layer besides JSON over HTTP, by name. Filled once at
// start-up ("qeb": the binary framed transport) and otherwise only read.
#ifndef KIV_RPC_TRANSPORT_H_
#define KIV_RPC_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/error.h"

namespace kiv::rpc {

inline constexpr Sentinel ErrNotImplemented{"not implemented"};

class Codec {
 public:
  virtual ~Codec() = default;
  virtual Result<void> Decode(std::span<const uint8_t> data, nlohmann::json& value) const = 0;
  virtual Result<std::vector<uint8_t>> Encode(const nlohmann::json& value) const = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<void> Call(std::string_view method, const nlohmann::json& params,
                            nlohmann::json& reply) = 0;
  virtual Result<std::vector<uint8_t>> CallRaw(std::string_view method,
                                               std::span<const uint8_t> payload) = 0;
  virtual Result<void> Close() = 0;
  virtual Result<void> Notify(std::string_view method, const nlohmann::json& params) = 0;
};

using RawHandler = std::function<Result<std::vector<uint8_t>>(std::span<const uint8_t> payload)>;

class Server {
 public:
  virtual ~Server() = default;
  virtual std::string Addr() const = 0;
  virtual Result<void> Close() = 0;
  virtual Result<void> Register(std::string_view name, const nlohmann::json& handler) = 0;
  virtual Result<void> RegisterRaw(std::string_view name, RawHandler handler) = 0;
  virtual Result<void> Serve() = 0;
};

struct dialOptions {
  std::shared_ptr<const Codec> codec;
  std::string transport;
};

struct serverOptions {
  std::shared_ptr<const Codec> codec;
  std::string transport;
};

using dialFunc = std::function<Result<std::unique_ptr<Client>>(std::string_view address, const dialOptions&)>;
using listenFunc = std::function<Result<std::unique_ptr<Server>>(std::string_view address, const serverOptions&)>;

struct Transport {
  dialFunc dial;
  listenFunc listen;
};

// Registers `t` under `name`; a second registration of a name stops the
// process.
void RegisterTransport(std::string name, Transport t);
// nullptr when nothing is registered under `name`.
const Transport* LookupTransport(std::string_view name);

// Registers the "qeb" transport.
void Init();

}  // namespace kiv::rpc

#endif  // KIV_RPC_TRANSPORT_H_
