/*
 * Takes the operator's mnemonic from the first source that is set: a file, the KIV_MNEMONIC
 * variable, then a key service over HTTP. A source that is set but fails ends the search with an
 * error instead of passing to the next. The text is trimmed before it goes to the caller's check,
 * and one that passes is returned with a label of its source. The service's reply is wiped on the
 * way, both as raw text and as parsed JSON.
 */
#include "cmd/mnemonic.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "cmd/fileio.h"
#include "cmd/text.h"
#include "httpclient/client.h"
#include "neturl/escape.h"

namespace kiv::cmd {
namespace {

// getenv gives null for an unset variable; returning an empty string makes unset and blank
// variables look the same to callers.
std::string EnvTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(TrimSpace(v));
}

// KMSURL appends a path that starts with a slash, so "host/" would otherwise lead to "host//v1".
std::string TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Wipes every string inside a parsed reply, without recursion: the reply
// may nest as deep as its size allows.
void WipeJSON(nlohmann::json& root) {
  // The pointers stay valid because the loop changes only the contents of strings and adds or
  // removes no elements.
  std::vector<nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_string()) {
      Wipe(j->get_ref<std::string&>());
    } else if (j->is_structured()) {
      for (auto& v : *j) todo.push_back(&v);
    }
  }
}

}  // namespace

// `endpoint` must come without a trailing slash. `org` and `env` are escaped as path segments,
// while `kms_env` follows the question mark and gets query escaping.
std::string KMSURL(std::string_view endpoint, std::string_view org, std::string_view env,
                   std::string_view kms_env) {
  std::string url(endpoint);
  url += "/v1/kms/orgs/";
  url += neturl::PathSegmentEscape(org);
  url += "/secrets/kiv/";
  url += neturl::PathSegmentEscape(env);
  url += "/staking/mnemonic?env=";
  url += neturl::QueryEscape(kms_env);
  return url;
}

Result<SecretString> fetchKMSMnemonic(std::string_view endpoint, std::string_view token,
                                      std::string_view org, std::string_view env) {
  // Separate from `env`: that one selects the path of the secret, this one goes into the query.
  std::string kms_env = EnvTrimmed("KMS_ENV");
  if (kms_env.empty()) kms_env = "default";

  httpclient::Request req;
  req.method = "GET";
  req.url = KMSURL(endpoint, org, env, kms_env);
  // The token is appended to the stored header value, so no extra temporary holds the joined text
  // and the wipe after the call can reach it.
  req.headers.emplace_back("Authorization", "Bearer ");
  req.headers.back().second.append(token);
  req.connect_timeout = std::chrono::seconds(20);
  req.tls_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(20);
  req.max_body_bytes = size_t{1} << 20;  // a mnemonic reply is tiny
  auto resp = httpclient::Do(req);
  // Comes before the first return, so the header is wiped whether the request succeeded or not.
  Wipe(req.headers.back().second);
  if (!resp) return Fail(resp.error());
  SecretString body(std::move(resp->body));

  if (resp->status != 200) {
    return Fail(Errorf("kms http {}: {}", resp->status, TrimSpace(body.view())));
  }
  // Looked at only after the status, so a refused request is reported by its status even when its
  // body was cut short.
  if (resp->body_error) return Fail(Errorf("decode kms response: {}", *resp->body_error));

  nlohmann::json reply = nlohmann::json::parse(body.view(), nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    return Fail(Error::New("decode kms response: invalid JSON"));
  }
  SecretString value;
  // Collects the complaint instead of returning at once, so that WipeJSON runs for badly shaped
  // replies too. It points at string literals and stays valid after the wipe.
  std::string_view bad;
  // A missing or null level is not a shape error; it leaves the value empty and ends in
  // errKMSEmptyMnemonic. So {"secret":null} counts as empty, while {"secret":[]} and
  // {"secret":{"value":7}} are refused for their types.
  if (!reply.is_object() && !reply.is_null()) {
    bad = "the reply is not an object";
  } else if (reply.is_object() && reply.contains("secret")) {
    nlohmann::json& secret = reply["secret"];
    if (!secret.is_object() && !secret.is_null()) {
      bad = "\"secret\" is not an object";
    } else if (secret.is_object() && secret.contains("value")) {
      nlohmann::json& v = secret["value"];
      if (v.is_string()) {
        // Must come before WipeJSON, which would otherwise blank the text.
        value.mutable_str() = std::move(v.get_ref<std::string&>());
      } else if (!v.is_null()) {
        bad = "\"secret.value\" is not a string";
      }
    }
  }
  WipeJSON(reply);
  if (!bad.empty()) return Fail(Errorf("decode kms response: {}", bad));
  TrimSpaceInPlace(value.mutable_str());
  if (value.empty()) return Fail(errKMSEmptyMnemonic);
  return value;
}

Result<LoadedMnemonic> loadMnemonic(std::string_view mnemonic_file, std::string_view env,
                                    MnemonicCheck valid) {
  LoadedMnemonic out;
  if (!mnemonic_file.empty()) {
    std::string path(mnemonic_file);
    // No mnemonic comes near this size; the limit keeps a device such as
    // /dev/zero from exhausting memory.
    constexpr size_t kMaxMnemonicFile = size_t{1} << 20;
    auto data = ReadSecretFile(path, kMaxMnemonicFile);
    // An oversized file gets the same message as one with a bad phrase, not a read error.
    if (!data && Is(data.error(), ErrFileTooLarge)) {
      return Fail(Errorf("file {}: invalid BIP-39 mnemonic", path));
    }
    if (!data) return Fail(Errorf("read {}: {}", path, data.error()));
    out.mnemonic = std::move(*data);
    TrimSpaceInPlace(out.mnemonic.mutable_str());
    if (!valid(out.mnemonic.view())) {
      return Fail(Errorf("file {}: invalid BIP-39 mnemonic", path));
    }
    out.source = "file " + path;
    return out;
  }

  if (const char* v = std::getenv("KIV_MNEMONIC"); v != nullptr) {
    out.mnemonic.mutable_str() = v;
    TrimSpaceInPlace(out.mnemonic.mutable_str());
  }
  // A blank variable leaves the mnemonic empty and the search goes on; other text must pass the
  // check or the search ends here.
  if (!out.mnemonic.empty()) {
    if (!valid(out.mnemonic.view())) {
      return Fail(Error::New("env KIV_MNEMONIC: invalid BIP-39 mnemonic"));
    }
    out.source = "env KIV_MNEMONIC";
    return out;
  }

  std::string endpoint = TrimTrailingSlashes(EnvTrimmed("KMS_ENDPOINT"));
  SecretString token(EnvTrimmed("KMS_TOKEN"));
  std::string org = EnvTrimmed("KMS_ORG");
  if (org.empty()) org = "kiv";
  // Both are required: an endpoint without a token, or the reverse, ends in the "no mnemonic
  // source" error below.
  if (!endpoint.empty() && !token.empty()) {
    auto fetched = fetchKMSMnemonic(endpoint, token.view(), org, env);
    if (!fetched) return Fail(Errorf("kms fetch: {}", fetched.error()));
    out.mnemonic = std::move(*fetched);
    if (!valid(out.mnemonic.view())) {
      return Fail(Error::New("kms-returned mnemonic: invalid BIP-39 mnemonic"));
    }
    // The label names the endpoint and the secret's place but not the token, since the caller logs
    // it.
    out.source = "KMS " + endpoint + " kiv/" + std::string(env) + "/staking[mnemonic]";
    return out;
  }
  return Fail(Error::New(
      "no mnemonic source: set --mnemonic-file, KIV_MNEMONIC env, or KMS_ENDPOINT+KMS_TOKEN env"));
}

}  // namespace kiv::cmd
