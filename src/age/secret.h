// Bytes that are wiped when they go away: file keys and secret keys.
#ifndef KIV_AGE_SECRET_H_
#define KIV_AGE_SECRET_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiv::age {

// Overwrites b with zeros in a way the compiler keeps.
void wipe(std::span<uint8_t> b);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : b_(n) {}
  explicit SecretBytes(std::span<const uint8_t> b) : b_(b.begin(), b.end()) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
  SecretBytes& operator=(const SecretBytes& o);
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { Wipe(); }

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }
  std::span<uint8_t> span() { return b_; }
  std::span<const uint8_t> span() const { return b_; }
  operator std::span<const uint8_t>() const { return b_; }  // NOLINT: reads as bytes

  // Overwrites the bytes with zeros; the size stays.
  void Wipe();

 private:
  std::vector<uint8_t> b_;
};

}  // namespace kiv::age

#endif  // KIV_AGE_SECRET_H_
