#include "httpclient/url.h"

#include <curl/curl.h>

#include <memory>

#include "strconv/quote.h"

namespace kiv::httpclient {
namespace {

struct URLDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

Error URLError(std::string_view url, CURLUcode code) {
  return Errorf("parse {}: {}", strconv::Quote(RedactURL(url)), curl_url_strerror(code));
}

Result<URLHandle> Parse(std::string_view url) {
  URLHandle h(curl_url());
  if (!h) return Fail(Error::New("parse: out of memory"));
  std::string text(url);
  if (text.find('\0') != std::string::npos) return Fail(URLError(url, CURLUE_MALFORMED_INPUT));
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail(URLError(url, rc));
  return h;
}

Result<std::string> Get(std::string_view url, CURLU* h) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(h, CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) return Fail(URLError(url, rc));
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

Result<std::string> ParseURL(std::string_view url) {
  auto h = Parse(url);
  if (!h) return Fail(h.error());
  return Get(url, h->get());
}

Result<std::string> WithQuery(std::string_view url, std::string_view query) {
  auto h = Parse(url);
  if (!h) return Fail(h.error());
  std::string q(query);
  CURLUcode rc = curl_url_set(h->get(), CURLUPART_QUERY, q.empty() ? nullptr : q.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(URLError(url, rc));
  return Get(url, h->get());
}

std::string RedactURL(std::string_view url) {
  // Textual on purpose: the logged form stays as the caller wrote it.
  size_t start = 0;
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(at + 1));
  return out;
}

}  // namespace kiv::httpclient
