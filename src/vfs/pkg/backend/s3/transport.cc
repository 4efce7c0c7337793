/*
 * Sends one request through a fresh libcurl handle and turns the outcome into a Reply or an error.
 * Send keeps a State on its stack and gives its address to libcurl, whose callbacks run inside
 * curl_easy_perform: OnHeader collects headers, the first OnBody call picks the body cap from the
 * status, OnRead and OnSeek feed an upload, and OnProgress watches for cancellation. OnBody stops
 * a transfer through its return value and leaves the reason as a flag in State, which Send reads
 * afterwards to tell an oversized body from a shortened error text.
 */
#include "vfs/pkg/backend/s3/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

// Room reserved up front from a Content-Length; a longer body grows as it
// arrives, so a false length costs no more than this.
constexpr size_t kMaxReserve = size_t{256} << 20;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct State {
  CURL* h = nullptr;
  Reply reply;
  Context ctx;
  size_t max_body = 0;
  size_t cap = 0;
  bool started = false;
  bool success = false;
  bool too_large = false;
  bool cut = false;  // an error body reached MaxErrorBody
  std::span<const uint8_t> upload;
  size_t sent = 0;
};

// Runs on the first body bytes, when the final status and headers are in. A reply without a body
// never gets here, which is why Send reads the status again.
void StartBody(State& s) {
  s.started = true;
  curl_easy_getinfo(s.h, CURLINFO_RESPONSE_CODE, &s.reply.status);
  s.success = s.reply.status >= 200 && s.reply.status < 300;
  s.cap = s.success ? s.max_body : MaxErrorBody;
  curl_off_t length = -1;
  curl_easy_getinfo(s.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > 0) {
    // A declared length over the cap refuses a success before any byte is stored: with a cap of
    // 1000, a Content-Length of 1001 sets too_large while 1000 goes on. An error reply is cut
    // instead.
    if (s.success && static_cast<uint64_t>(length) > s.cap) {
      s.too_large = true;
      return;
    }
    s.reply.body.reserve(std::min({static_cast<size_t>(length), s.cap, kMaxReserve}));
  }
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<State*>(user);
  size_t len = size * n;
  if (!s->started) StartBody(*s);
  if (s->too_large) return 0;
  // Cannot wrap below zero, as the body never grows past cap. A body of exactly cap bytes passes;
  // one more byte finds room 0.
  size_t room = s->cap - s->reply.body.size();
  if (len > room) {
    if (s->success) {
      s->too_large = true;
      return 0;  // libcurl stops with a write error
    }
    // Of a 70000-byte error body the first 65536 bytes stay. Returning 0 makes libcurl report a
    // write error, and cut lets Send still hand back the reply.
    s->reply.body.insert(s->reply.body.end(), data, data + room);
    s->cut = true;
    return 0;
  }
  s->reply.body.insert(s->reply.body.end(), data, data + len);
  return len;
}

// libcurl calls this once per header line, status line and blank line included. Skipped lines
// return len too, since a smaller count would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<State*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    s->reply.headers.clear();  // an interim (1xx) reply came first
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  s->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return len;
}

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* s = static_cast<State*>(user);
  size_t len = std::min(size * n, s->upload.size() - s->sent);
  std::memcpy(buf, s->upload.data() + s->sent, len);
  s->sent += len;
  return len;
}

// Lets libcurl move back in the upload when it has to send the body again. Offsets up to and
// including the size are accepted, so sent never exceeds upload.size() and the subtraction in
// OnRead cannot wrap.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* s = static_cast<State*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > s->upload.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  s->sent = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<State*>(user)->ctx.stop_requested() ? 1 : 0;
}

// A line break would start another header, and a NUL would end the line early once it is passed as
// a C string.
bool ValidHeader(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// These codes gain ErrTransport in Send. Others, such as a failed certificate check or a malformed
// URL, come back as plain errors.
bool Retryable(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string_view> Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      // The view points into this Reply's headers, so it must not outlive them.
      return v;
    }
  }
  return std::nullopt;
}

Result<Reply> Send(const Exchange& ex) {
  std::string shown = fmt::format("{} {}", ex.method, strconv::Quote(ex.url));
  if (ex.credentials == nullptr) return Fail(Errorf("{}: no credentials", shown));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail(Errorf("{}: out of memory", shown));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : ex.headers) {
    if (!ValidHeader(name) || !ValidHeader(value)) {
      return Fail(Errorf("{}: invalid header {}", shown, strconv::Quote(name)));
    }
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    // On failure the old list is intact and list still frees it. On success next heads the same
    // chain, so list has to release before the reset, or it would free the nodes it is about to
    // own.
    if (next == nullptr) return Fail(Errorf("{}: out of memory", shown));
    (void)list.release();
    list.reset(next);
  }

  State s;
  s.h = h;
  s.ctx = ex.ctx;
  s.max_body = ex.max_body;
  s.upload = ex.body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string sigv4 = "aws:amz:" + ex.region + ":s3";

  curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // Object keys are sent as they are: "a/../b" is a key of its own.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A connect that takes over ten seconds and a stalled transfer both end in
  // CURLE_OPERATION_TIMEDOUT, which Retryable accepts. The transfer as a whole has no time limit,
  // so a slow large body can finish.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A transfer that stalls for a minute is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // For region "r1" the value is "aws:amz:r1:s3": two provider names, the region and the service.
  // libcurl signs with the key pair given as user name and password.
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, ex.credentials->access_key_id.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, ex.credentials->secret_access_key.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &s);
  if (ex.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (ex.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (ex.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &s);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &s);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &s.reply.status);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && s.cut)) return std::move(s.reply);
  // Tested before the general cases because libcurl itself reports just a write error here.
  if (s.too_large) {
    return Fail(Error::Wrap(
        fmt::format("{}: response body larger than {} bytes", shown, s.max_body),
        {ErrBodyTooLarge}));
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ex.ctx.stop_requested()) {
    return Fail(Error::Wrap(fmt::format("{}: {}", shown, ErrCanceled.text()), {ErrCanceled}));
  }
  std::string reason = curl_easy_strerror(rc);
  if (*errbuf != '\0') reason = errbuf;
  if (Retryable(rc)) return Fail(Error::Wrap(fmt::format("{}: {}", shown, reason), {ErrTransport}));
  return Fail(Errorf("{}: {}", shown, reason));
}

}  // namespace kiv::vfs::pkg::backend::s3
