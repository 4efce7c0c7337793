/*
 * Asks the node for its chains with one fixed JSON-RPC POST and turns the reply into rows.
 * platformGetBlockchains settles transport, status and body errors in that order, then hands the
 * body to decodeListing, which reads the envelope and has the rows filled through
 * platformBlockchain::FromJSON. A failure at any step returns an error and no partial list.
 */
#include "cmd/run/chain_listing.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "cmd/text.h"
#include "httpclient/client.h"
#include "rpc/json.h"

namespace kiv::cmd::run {

namespace {

using jsonreader::Value;
using rpc::Custom;
using rpc::Field;
using rpc::ReadMembers;

}  // namespace

Result<void> platformBlockchain::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "platformBlockchain");
  return ReadMembers(j, Field("id", ID), Field("name", Name), Field("networkID", NetworkID), Field("vmID", VMID));
}

Result<std::vector<platformBlockchain>> decodeListing(std::string_view body) {
  // One value is read, as the JSON-RPC client reads its replies.
  auto reply = jsonreader::ParseValue(body);
  if (!reply) return Fail(Errorf("invalid listing reply: {}", reply.error()));
  if (!reply->is_object()) return Fail(Errorf("invalid listing reply: {}", rpc::TypeMismatch(*reply, "object")));
  // Set once readError accepts the object as a record, so an error with an empty message still
  // counts as an error.
  std::optional<std::string> message;
  std::vector<platformBlockchain> rows;
  auto readError = [&](const Value& e) -> Result<void> {
    KIV_RPC_BEGIN_RECORD(e, "listing error");
    message.emplace();
    return ReadMembers(e, Field("message", *message));
  };
  auto readResult = [&](const Value& r) -> Result<void> {
    KIV_RPC_BEGIN_RECORD(r, "listing result");
    return ReadMembers(r, Field("blockchains", rows));
  };
  if (auto r = ReadMembers(*reply, Custom("error", readError), Custom("result", readResult)); !r) {
    return Fail(Errorf("invalid listing reply: {}", r.error()));
  }
  // A reported error wins over a result in the same reply, and rows already decoded are dropped.
  if (message) return Fail(Error::New(*message));
  return rows;
}

Result<std::vector<platformBlockchain>> platformGetBlockchains(std::string_view uri) {
  while (!uri.empty() && uri.back() == '/') uri.remove_suffix(1);
  httpclient::Request req;
  req.method = "POST";
  req.url = std::string(uri) + "/v1/bc/P";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::string(listingBody);
  req.connect_timeout = std::chrono::seconds(5);
  req.tls_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(15);
  auto resp = httpclient::Do(req);
  if (!resp) return Fail(resp.error());
  // Tested before body_error, so a refusal whose body broke off is still reported by its status,
  // with the text that arrived.
  if (resp->status != 200) {
    return Fail(Error::New(fmt::format("http {}: {}", resp->status, TrimSpace(resp->body))));
  }
  if (resp->body_error) return Fail(*resp->body_error);
  return decodeListing(resp->body);
}

}  // namespace kiv::cmd::run
