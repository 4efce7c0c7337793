/*
 * Maps URL schemes to openers in one process-wide table and opens backends through it. Open parses
 * the text, looks up the scheme and hands the context and parsed URL to the opener, whose result
 * it returns unchanged. A scheme must be registered before it is opened.
 */
#include "vfs/pkg/backend/backend.h"

#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend {
namespace {

// Filled during start-up only, read afterwards: no lock.
std::map<std::string, Opener, std::less<>>& openers() {
  // Created on first use and never deleted, so registrations from static initialisers work in
  // whatever order they run.
  static auto* m = new std::map<std::string, Opener, std::less<>>();
  return *m;
}

}  // namespace

void Register(std::string_view scheme, Opener opener) {
  openers()[std::string(scheme)] = std::move(opener);
}

std::vector<std::string> registeredSchemes() {
  std::vector<std::string> out;
  for (const auto& [scheme, opener] : openers()) out.push_back(scheme);
  return out;
}

Result<std::unique_ptr<Backend>> Open(Context ctx, std::string_view raw) {
  // Error texts show the URL without user information or secret-looking
  // query values.
  auto u = ParseURL(raw);
  if (!u) return Fail(Errorf("backend.Open: parse {}: {}", strconv::Quote(Redact(raw)), u.error()));
  if (u->scheme.empty()) {
    return Fail(Errorf("backend.Open: missing scheme in {}", strconv::Quote(u->String())));
  }
  auto it = openers().find(u->scheme);
  if (it == openers().end()) {
    return Fail(Errorf("backend.Open: no opener registered for {} (have: [{}])",
                       strconv::Quote(u->scheme), fmt::join(registeredSchemes(), " ")));
  }
  return it->second(ctx, *u);
}

}  // namespace kiv::vfs::pkg::backend
