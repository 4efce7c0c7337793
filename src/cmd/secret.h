// A text that holds secret material (a mnemonic, a token, a service reply):
// its storage is wiped when it is released, and it cannot be copied by
// accident.
#ifndef KIV_CMD_SECRET_H_
#define KIV_CMD_SECRET_H_

#include <string>
#include <string_view>
#include <utility>

namespace kiv::cmd {

// Overwrites the whole buffer of `s` (up to its capacity) and empties it.
void Wipe(std::string& s);

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { Wipe(o.s_); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      Wipe(s_);
      s_ = std::move(o.s_);
      Wipe(o.s_);
    }
    return *this;
  }
  ~SecretString() { Wipe(s_); }

  std::string_view view() const { return s_; }
  std::string& mutable_str() { return s_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

}  // namespace kiv::cmd

#endif  // KIV_CMD_SECRET_H_
