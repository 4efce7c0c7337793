#include "cmd/run/chain_listing.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/text.h"
#include "httpclient/client.h"

namespace kiv::cmd::run {

namespace {

Result<ids::ID> idMember(const nlohmann::json& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || it->is_null()) return ids::Empty;
  if (!it->is_string()) return Fail(Error::New(fmt::format("listing row member {:?} is not a string", name)));
  return ids::FromString(it->get_ref<const std::string&>());
}

}  // namespace

Result<std::vector<platformBlockchain>> decodeListing(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Error::New("invalid listing reply: not a JSON object"));
  if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
    std::string msg;
    if (e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) msg = m->get<std::string>();
    }
    return Fail(Error::New(msg));
  }
  std::vector<platformBlockchain> rows;
  auto r = j.find("result");
  if (r == j.end() || r->is_null()) return rows;
  if (!r->is_object()) return Fail(Error::New("invalid listing reply: result is not an object"));
  auto list = r->find("blockchains");
  if (list == r->end() || list->is_null()) return rows;
  if (!list->is_array()) return Fail(Error::New("invalid listing reply: blockchains is not a list"));
  for (const auto& row : *list) {
    if (!row.is_object()) return Fail(Error::New("invalid listing reply: row is not an object"));
    platformBlockchain b;
    auto id = idMember(row, "id");
    if (!id) return Fail(id.error());
    auto net = idMember(row, "networkID");
    if (!net) return Fail(net.error());
    auto vm = idMember(row, "vmID");
    if (!vm) return Fail(vm.error());
    if (auto n = row.find("name"); n != row.end() && !n->is_null()) {
      if (!n->is_string()) return Fail(Error::New("invalid listing reply: name is not a string"));
      b.Name = n->get<std::string>();
    }
    b.ID = *id;
    b.NetworkID = *net;
    b.VMID = *vm;
    rows.push_back(std::move(b));
  }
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
  if (resp->status != 200) {
    return Fail(Error::New(fmt::format("http {}: {}", resp->status, TrimSpace(resp->body))));
  }
  if (resp->body_error) return Fail(*resp->body_error);
  return decodeListing(resp->body);
}

}  // namespace kiv::cmd::run
