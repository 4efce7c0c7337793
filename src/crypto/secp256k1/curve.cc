/*
 * Does secp256k1 point arithmetic on GMP integers and holds the process-wide curve. Add and Double
 * lift affine points to Jacobian coordinates with z = 1, work there without division, and come
 * back through Affine, which does the one inversion. ScalarMult instead packs point and scalar
 * into fixed 32-byte fields for secp256k1_ext_scalar_mul. InitCurve must run before S256, and the
 * libsecp256k1 context must be set before a scalar multiplication.
 */
#include "crypto/secp256k1/curve.h"

#include <cstring>

#include <openssl/crypto.h>

#include "crypto/secp256k1/glue.h"
#include "errors/panic.h"

namespace kiv::crypto::secp256k1 {
namespace {

// Null until InitCurve runs. It is a plain pointer, so start-up has to finish before other threads
// call S256.
BitCurve* theCurve = nullptr;

// GMP's % operator keeps the sign of the dividend, so differences such as u2 - u1 need mpz_mod to
// land in range.
mpz_class Mod(const mpz_class& a, const mpz_class& m) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());  // always in [0, m)
  return r;
}

// Represents the affine point (x/z², y/z³); z = 0 is the point at infinity.
struct Jacobian {
  mpz_class x, y, z;
};

// dbl-2009-l (a = 0).
Jacobian DoubleJacobian(const BitCurve& c, const Jacobian& p) {
  const mpz_class& P = c.P;
  mpz_class a = Mod(p.x * p.x, P);
  mpz_class b = Mod(p.y * p.y, P);
  mpz_class cc = Mod(b * b, P);
  mpz_class t = p.x + b;
  // With t = x + y², the bracket equals 2xy², so d is 4xy², gained from a squaring.
  mpz_class d = Mod(2 * (t * t - a - cc), P);
  mpz_class e = Mod(3 * a, P);
  mpz_class f = Mod(e * e, P);
  Jacobian r;
  r.x = Mod(f - 2 * d, P);
  r.y = Mod(e * (d - r.x) - 8 * cc, P);
  r.z = Mod(2 * p.y * p.z, P);
  return r;
}

// add-2007-bl.
Jacobian AddJacobian(const BitCurve& c, const Jacobian& p1, const Jacobian& p2) {
  const mpz_class& P = c.P;
  mpz_class z1z1 = Mod(p1.z * p1.z, P);
  mpz_class z2z2 = Mod(p2.z * p2.z, P);
  mpz_class u1 = Mod(p1.x * z2z2, P);
  mpz_class u2 = Mod(p2.x * z1z1, P);
  mpz_class s1 = Mod(p1.y * p2.z * z2z2, P);
  mpz_class s2 = Mod(p2.y * p1.z * z1z1, P);
  // Zero when both points share an x. For opposite points that makes out.z zero, which Affine maps
  // to (0, 0). Equal points would give zero as well, which is why Add sends them to
  // DoubleJacobian.
  mpz_class h = Mod(u2 - u1, P);
  mpz_class i = Mod(4 * h * h, P);
  mpz_class j = Mod(h * i, P);
  mpz_class r = Mod(2 * (s2 - s1), P);
  mpz_class v = Mod(u1 * i, P);
  Jacobian out;
  out.x = Mod(r * r - j - 2 * v, P);
  out.y = Mod(r * (v - out.x) - 2 * s1 * j, P);
  mpz_class zs = p1.z + p2.z;
  out.z = Mod((zs * zs - z1z1 - z2z2) * h, P);
  return out;
}

BigPoint Affine(const BitCurve& c, const Jacobian& p) {
  // Zero has no inverse modulo P, so infinity must be caught before mpz_invert.
  if (p.z == 0) return {0, 0};
  mpz_class zinv;
  mpz_invert(zinv.get_mpz_t(), p.z.get_mpz_t(), c.P.get_mpz_t());
  mpz_class zinv2 = Mod(zinv * zinv, c.P);
  return {Mod(p.x * zinv2, c.P), Mod(p.y * zinv2 * zinv, c.P)};
}

mpz_class ParseHex66(const char* text) {
  // "0x" and 64 digits.
  if (std::strlen(text) != 66 || text[0] != '0' || text[1] != 'x')
    kiv::Panic("secp256k1: bad curve constant");
  return mpz_class(text + 2, 16);
}

}  // namespace

mpz_class secp256k1N;
mpz_class secp256k1halfN;

std::array<uint8_t, 32> To32(const mpz_class& v) {
  mpz_class a = abs(v);
  // Wider numbers keep their low 32 bytes.
  mpz_fdiv_r_2exp(a.get_mpz_t(), a.get_mpz_t(), 256);
  std::array<uint8_t, 32> tmp{}, out{};
  size_t count = 0;
  // mpz_export writes no leading zeros, so the copy below right-aligns: the value 7 gives count 1
  // and lands in out[31]. Zero gives count 0 and leaves out all zero.
  mpz_export(tmp.data(), &count, 1, 1, 1, 0, a.get_mpz_t());
  std::memcpy(out.data() + 32 - count, tmp.data(), count);
  OPENSSL_cleanse(tmp.data(), tmp.size());
  return out;
}

mpz_class FromBytes(std::span<const uint8_t> b) {
  mpz_class v;
  if (!b.empty()) mpz_import(v.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
  return v;
}

bool BitCurve::IsOnCurve(const mpz_class& x, const mpz_class& y) const {
  // The equation holds modulo P, so without this range check x + P would pass as well as x.
  if (x < 0 || y < 0 || x >= P || y >= P) return false;
  return Mod(y * y, P) == Mod(x * x * x + B, P);
}

BigPoint BitCurve::Add(const mpz_class& x1, const mpz_class& y1, const mpz_class& x2,
                       const mpz_class& y2) const {
  // (0, 0) does not satisfy the curve equation, since 0 is not 7, so it is free to stand for
  // infinity.
  if (x1 == 0 && y1 == 0) return {x2, y2};
  if (x2 == 0 && y2 == 0) return {x1, y1};
  Jacobian a{x1, y1, 1}, b{x2, y2, 1};
  if (x1 == x2 && y1 == y2) return Affine(*this, DoubleJacobian(*this, a));
  return Affine(*this, AddJacobian(*this, a, b));
}

BigPoint BitCurve::Double(const mpz_class& x1, const mpz_class& y1) const {
  return Affine(*this, DoubleJacobian(*this, Jacobian{x1, y1, 1}));
}

std::optional<BigPoint> BitCurve::ScalarMult(const mpz_class& bx, const mpz_class& by,
                                             std::span<const uint8_t> k) const {
  if (k.size() > 32) kiv::Panic("can't handle scalars > 256 bits");
  uint8_t scalar[32] = {};
  // Right-aligns a short big-endian scalar: the single byte 0x05 goes to scalar[31] and still
  // means 5.
  if (!k.empty()) std::memcpy(scalar + 32 - k.size(), k.data(), k.size());
  uint8_t point[64];
  auto x = To32(bx), y = To32(by);
  std::memcpy(point, x.data(), 32);
  std::memcpy(point + 32, y.data(), 32);
  // The buffer is both input and output: on success the product replaces the base point.
  int ok = secp256k1_ext_scalar_mul(context(), point, scalar);
  std::optional<BigPoint> out;
  if (ok == 1) out = BigPoint{FromBytes({point, 32}), FromBytes({point + 32, 32})};
  OPENSSL_cleanse(scalar, sizeof(scalar));
  OPENSSL_cleanse(point, sizeof(point));
  return out;
}

std::optional<BigPoint> BitCurve::ScalarBaseMult(std::span<const uint8_t> k) const {
  return ScalarMult(Gx, Gy, k);
}

std::array<uint8_t, 65> BitCurve::Marshal(const mpz_class& x, const mpz_class& y) const {
  std::array<uint8_t, 65> out{};
  out[0] = 0x04;
  auto xb = To32(x), yb = To32(y);
  std::memcpy(out.data() + 1, xb.data(), 32);
  std::memcpy(out.data() + 33, yb.data(), 32);
  return out;
}

const BitCurve& S256() {
  if (theCurve == nullptr) kiv::Panic("secp256k1: curve used before start-up");
  return *theCurve;
}

void InitCurve() {
  theCurve = new BitCurve();  // lives until exit
  theCurve->P = ParseHex66("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  theCurve->N = ParseHex66("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  theCurve->B = ParseHex66("0x0000000000000000000000000000000000000000000000000000000000000007");
  theCurve->Gx = ParseHex66("0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
  theCurve->Gy = ParseHex66("0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
  theCurve->BitSize = 256;
  secp256k1N = theCurve->N;
  // N is odd, so this rounds down to (N − 1) / 2.
  secp256k1halfN = theCurve->N / 2;
}

}  // namespace kiv::crypto::secp256k1
