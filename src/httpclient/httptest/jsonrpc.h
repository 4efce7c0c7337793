// A scripted JSON-RPC endpoint for client tests: each method answers with a
// body produced by its script (the whole response envelope), and every
// request is recorded. Unscripted methods get a JSON-RPC error.
#ifndef KIV_HTTPCLIENT_HTTPTEST_JSONRPC_H_
#define KIV_HTTPCLIENT_HTTPTEST_JSONRPC_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpclient/httptest/servers.h"

namespace kiv::httpclient::httptest {

class JSONRPCServer {
 public:
  using Script = std::function<std::string(const nlohmann::json& params)>;

  // Serves POST on each of `paths`.
  explicit JSONRPCServer(std::vector<std::string> paths);

  void On(const std::string& method, Script s);
  // Answers `method` with {"result": result}.
  void Result(const std::string& method, nlohmann::json result);
  // Answers `method` with {"error": {"code": -32000, "message": message}}.
  void Error(const std::string& method, const std::string& message);

  struct Call {
    std::string path;
    nlohmann::json request;  // the whole envelope
  };
  std::vector<Call> Calls();
  std::string URL() const { return server_.URL(); }

 private:
  Server server_;
  std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::vector<Call> calls_;
};

}  // namespace kiv::httpclient::httptest

#endif  // KIV_HTTPCLIENT_HTTPTEST_JSONRPC_H_
