// Helpers shared by the age tests.
#ifndef KIV_AGE_TESTUTIL_TEST_H_
#define KIV_AGE_TESTUTIL_TEST_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "age/age.h"
#include "age/internal/format/io.h"

namespace kiv::age::testutil {

using internal::format::SpanReader;
using internal::format::VectorWriter;

inline std::span<const uint8_t> bytesOfText(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A pattern that can be rebuilt from its length alone. The low byte of i * 7 repeats every 256
// bytes, and i >> 9 adds one more per 512 bytes so that later blocks differ: b[1] is 7, b[256] is
// 0 and b[512] is 1.
inline std::vector<uint8_t> Plain(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return b;
}

inline Result<std::vector<uint8_t>> EncryptTo(std::vector<std::shared_ptr<Recipient>> rs,
                                              std::span<const uint8_t> pt) {
  std::vector<uint8_t> out;
  VectorWriter w(out);
  auto ew = Encrypt(w, rs);
  if (!ew) return Fail(ew.error());
  if (auto n = (*ew)->Write(pt); !n) return Fail(n.error());
  // Close can fail like Write, so its result is checked before `out` is handed back.
  if (auto r = (*ew)->Close(); !r) return Fail(r.error());
  return out;
}

// Decrypts and reads to the end; any error is the result.
inline Result<std::vector<uint8_t>> DecryptWith(std::vector<std::shared_ptr<Identity>> ids,
                                                std::span<const uint8_t> file) {
  SpanReader r(file);
  auto dr = Decrypt(r, ids);
  if (!dr) return Fail(dr.error());
  std::vector<uint8_t> out, buf(10000);
  for (;;) {
    auto n = (*dr)->Read(buf);
    if (!n) {
      // ErrEOF is the normal end of the loop; on other errors the bytes gathered so far are
      // dropped, so a test can't mistake a partial plaintext for success.
      if (Is(n.error(), ErrEOF)) return out;
      return Fail(n.error());
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n));
  }
}

// Upcasts one concrete identity into the list that DecryptWith takes; Rs does the same for
// EncryptTo.
template <class T>
std::vector<std::shared_ptr<Identity>> Ids(std::shared_ptr<T> id) {
  return {std::shared_ptr<Identity>(std::move(id))};
}
template <class T>
std::vector<std::shared_ptr<Recipient>> Rs(std::shared_ptr<T> r) {
  return {std::shared_ptr<Recipient>(std::move(r))};
}

}  // namespace kiv::age::testutil

#endif  // KIV_AGE_TESTUTIL_TEST_H_
