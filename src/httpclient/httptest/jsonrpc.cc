#include "httpclient/httptest/jsonrpc.h"

namespace kiv::httpclient::httptest {

using nlohmann::json;

JSONRPCServer::JSONRPCServer(std::vector<std::string> paths) {
  for (const auto& path : paths) {
    server_.server().Post(path, [this, path](const httplib::Request& r, httplib::Response& w) {
      json req = json::parse(r.body, nullptr, false);
      std::lock_guard lock(mu_);
      calls_.push_back({path, req});
      std::string method = req.is_object() && req.contains("method") && req["method"].is_string()
                               ? req["method"].get<std::string>()
                               : "";
      auto it = scripts_.find(method);
      if (it == scripts_.end()) {
        w.set_content(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found"}})",
                      "application/json");
        return;
      }
      w.set_content(it->second(req.value("params", json())), "application/json");
    });
  }
  server_.Start();
}

void JSONRPCServer::On(const std::string& method, Script s) {
  std::lock_guard lock(mu_);
  scripts_[method] = std::move(s);
}

void JSONRPCServer::Result(const std::string& method, json result) {
  On(method, [result](const json&) { return json{{"jsonrpc", "2.0"}, {"result", result}}.dump(); });
}

void JSONRPCServer::Error(const std::string& method, const std::string& message) {
  json body = {{"jsonrpc", "2.0"}, {"error", {{"code", -32000}, {"message", message}}}};
  On(method, [body](const json&) { return body.dump(); });
}

std::vector<JSONRPCServer::Call> JSONRPCServer::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace kiv::httpclient::httptest
