#include "math/big/big.h"

#include <vector>

namespace kiv::math::big {

mpz_class tt256;
mpz_class tt256m1;
mpz_class MaxBig256;

mpz_class BigPow(int64_t a, int64_t b) {
  mpz_class r = 1;
  if (b <= 0) return r;
  mpz_class base = static_cast<long>(a);
  mpz_pow_ui(r.get_mpz_t(), base.get_mpz_t(), static_cast<unsigned long>(b));
  return r;
}

void ReadBits(const mpz_class& value, std::span<uint8_t> buf) {
  // Export the magnitude least-significant byte first, then place it from the
  // end of the buffer backwards.
  size_t n = (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
  if (mpz_sgn(value.get_mpz_t()) == 0) n = 0;
  std::vector<uint8_t> le(n == 0 ? 1 : n);
  size_t count = 0;
  mpz_export(le.data(), &count, -1, 1, 0, 0, value.get_mpz_t());
  // Whole words are written, so the bytes of the top word above the value are
  // written as zeros.
  size_t words = (count + wordBytes - 1) / wordBytes;
  size_t total = words * wordBytes;
  for (size_t i = 0; i < total && i < buf.size(); ++i) {
    buf[buf.size() - 1 - i] = i < count ? le[i] : 0;
  }
}

void Init() {
  tt256 = BigPow(2, 256);
  tt256m1 = tt256 - 1;
  MaxBig256 = tt256m1;
}

}  // namespace kiv::math::big
