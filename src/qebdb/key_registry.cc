#include "qebdb/key_registry.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "crc32c/crc32c.h"
#include "qebdb/y/dir.h"
#include "qebdb/y/durable.h"
#include "qebdb/errors.h"
#include "qebdb/y/bytes.h"
#include "qebdb/y/checksum.h"
#include "qebdb/y/encrypt.h"
#include "qebdb/y/fail.h"

namespace kiv::qebdb {

namespace {

inline constexpr Sentinel errEOF{"EOF"};
inline constexpr Sentinel errUnexpectedEOF{"unexpected EOF"};

// A record's length and checksum.
constexpr uint64_t kRecordHeadSize = 8;
// A DataKey with empty key material and IV.
constexpr uint64_t kMinDataKeySize = 24;

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool validKeyLength(size_t n) { return n == 16 || n == 24 || n == 32; }

std::string Join(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

// Fills p from the file's position.
Result<void> readFull(y::File& f, std::span<uint8_t> p) {
  size_t done = 0;
  while (done < p.size()) {
    auto n = f.Read(p.subspan(done));
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(done == 0 ? errEOF : errUnexpectedEOF);
    done += *n;
  }
  return {};
}

// Key material is wiped when the last reference goes.
std::shared_ptr<pb::DataKey> Owned(pb::DataKey k) {
  return std::shared_ptr<pb::DataKey>(new pb::DataKey(std::move(k)), [](pb::DataKey* p) {
    p->Reset();
    delete p;
  });
}

// Walks the records of a registry file from `off` on. The data ends at the
// end of the file or at a torn last record: a tail shorter than a record
// that an append under this master key writes, or of that length but too
// short to hold a key (the zeroes of a file lengthened before its data
// reached the disk), which only a crash during that append leaves. Every
// record has that one length, so a torn tail can have no whole record
// after it; any other tail that does not hold its record is damage, and
// its error names the file and the record's offset.
class keyRegistryIterator {
 public:
  keyRegistryIterator(y::File& fp, std::span<const uint8_t> encryptionKey, uint64_t off, uint64_t size)
      : fp_(fp), key_(encryptionKey), off_(off), size_(size) {}

  // The next key, or none at the end.
  Result<std::shared_ptr<pb::DataKey>> next() {
    auto k = read();
    if (!k) return Fail(y::Wrapf(k.error(), "key registry {}: record at offset {}", fp_.Name(), off_));
    return k;
  }

  // The end of the last whole record read.
  uint64_t offset() const { return off_; }

 private:
  Result<std::shared_ptr<pb::DataKey>> read() {
    const uint64_t left = size_ - off_;
    if (left == 0) return nullptr;
    uint8_t head[kRecordHeadSize];
    if (left < kRecordHeadSize) return torn(left, "While reading crc in keyRegistryIterator.next");
    auto n = fp_.ReadAt(head, off_);
    if (!n) return Fail(y::Wrap(n.error(), "While reading crc in keyRegistryIterator.next"));
    if (*n < kRecordHeadSize) return torn(left, "While reading crc in keyRegistryIterator.next");
    const uint32_t length = y::BytesToU32(std::span<const uint8_t>(head, 4));
    const uint32_t crc = y::BytesToU32(std::span<const uint8_t>(head + 4, 4));
    // Never more than the file still holds.
    if (length > left - kRecordHeadSize) return torn(left, "While reading protobuf in keyRegistryIterator.next");
    std::vector<uint8_t> body(length);
    n = fp_.ReadAt(body, off_ + kRecordHeadSize);
    if (!n) return Fail(y::Wrap(n.error(), "While reading protobuf in keyRegistryIterator.next"));
    if (*n < length) return torn(left, "While reading protobuf in keyRegistryIterator.next");
    if (length < kMinDataKeySize && left <= appendedSize()) return nullptr;
    auto key = decode(body, crc);
    OPENSSL_cleanse(body.data(), body.size());
    if (!key) return Fail(key.error());
    off_ += kRecordHeadSize + length;
    return key;
  }

  // The bytes one append writes; none are appended without a master key.
  uint64_t appendedSize() const { return key_.empty() ? 0 : kRecordHeadSize + 24 + key_.size() + y::kIVSize; }

  Result<std::shared_ptr<pb::DataKey>> decode(std::span<const uint8_t> body, uint32_t crc) const {
    if (crc32c::Checksum(body) != crc) {
      return Fail(y::Wrap(y::ErrChecksumMismatch, "Error while checking checksum for data key."));
    }
    pb::DataKey k;
    if (auto r = k.Unmarshal(body); !r) {
      return Fail(y::Wrap(r.error(), "While unmarshal of datakey in keyRegistryIterator.next"));
    }
    // Id 0 means no encryption: such a key could never be asked for.
    if (k.KeyId == 0)
      return Fail(y::Wrap(ErrInvalidDataKeyID, "While unmarshal of datakey in keyRegistryIterator.next"));
    auto owned = Owned(std::move(k));
    if (!validKeyLength(owned->Data.size()) || owned->Iv.size() != y::kIVSize) {
      return Fail(y::Wrap(ErrInvalidEncryptionKey, "While decrypting datakey in keyRegistryIterator.next"));
    }
    if (!key_.empty()) {
      if (auto r = y::XORBlock(owned->Data, owned->Data, key_, owned->Iv); !r) {
        return Fail(y::Wrap(r.error(), "While decrypting datakey in keyRegistryIterator.next"));
      }
    }
    return owned;
  }

  // The end of the data when `left` bytes cannot be all of one appended
  // record; an error otherwise.
  Result<std::shared_ptr<pb::DataKey>> torn(uint64_t left, std::string_view context) const {
    if (left < appendedSize()) return nullptr;
    return Fail(y::Wrap(errUnexpectedEOF, context));
  }

  y::File& fp_;
  std::span<const uint8_t> key_;
  uint64_t off_;
  uint64_t size_;
};

}  // namespace

KeyRegistry::KeyRegistry(KeyRegistryOptions opt) : opt_(std::move(opt)) {}

KeyRegistry::~KeyRegistry() {
  if (!opt_.EncryptionKey.empty()) OPENSSL_cleanse(opt_.EncryptionKey.data(), opt_.EncryptionKey.size());
}

std::chrono::system_clock::time_point KeyRegistry::now() const {
  return opt_.Now ? opt_.Now() : std::chrono::system_clock::now();
}

bool KeyRegistry::fresh() const {
  if (!dataKeys_.contains(nextKeyID_)) return false;
  // In 128 bits: a creation time read from the file may be anything.
  const __int128 nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  const __int128 age = nowNs - __int128{lastCreated_} * 1'000'000'000;
  return age < opt_.EncryptionKeyRotationDuration.count();
}

DataKeyRef KeyRegistry::newest() const {
  auto it = dataKeys_.find(nextKeyID_);
  return it == dataKeys_.end() ? nullptr : it->second;
}

Result<DataKeyRef> KeyRegistry::DataKey(uint64_t id) const {
  std::shared_lock lock(mu_);
  if (id == 0) return nullptr;
  auto it = dataKeys_.find(id);
  if (it == dataKeys_.end()) return Fail(y::Wrapf(ErrInvalidDataKeyID, "Error for the KEY ID {}", id));
  return it->second;
}

Result<DataKeyRef> KeyRegistry::LatestDataKey() {
  if (opt_.EncryptionKey.empty()) return nullptr;
  {
    std::shared_lock lock(mu_);
    if (opt_.ReadOnly || fresh()) return newest();
  }
  std::unique_lock lock(mu_);
  // Another task may have made a key meanwhile.
  if (fresh()) return newest();
  return rotate();
}

Result<DataKeyRef> KeyRegistry::rotate() {
  // The next id would wrap to 0, which means "not enciphered".
  if (nextKeyID_ == UINT64_MAX) {
    return Fail(Errorf("key registry {}: no key id is left after {}", Join(opt_.Dir, KeyRegistryFileName), nextKeyID_));
  }
  auto iv = y::GenerateIV();
  if (!iv) return Fail(iv.error());
  pb::DataKey k;
  k.Data.resize(opt_.EncryptionKey.size());
  if (RAND_bytes(k.Data.data(), static_cast<int>(k.Data.size())) != 1) {
    return Fail(Error::New("cannot draw a data key from the random source"));
  }
  k.Iv = std::move(*iv);
  k.KeyId = nextKeyID_ + 1;
  k.CreatedAt = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  auto key = Owned(std::move(k));
  if (!opt_.InMemory) {
    std::vector<uint8_t> record;
    if (auto r = storeDataKey(record, opt_.EncryptionKey, *key); !r) return Fail(r.error());
    if (auto r = append(record); !r) return Fail(r.error());
  }
  nextKeyID_ = key->KeyId;
  lastCreated_ = key->CreatedAt;
  dataKeys_[key->KeyId] = key;
  return key;
}

Result<void> KeyRegistry::append(std::span<const uint8_t> record) {
  if (!fp_.IsOpen()) return Fail(Error::New("key registry is closed"));
  if (auto r = fp_.Write(record); !r) {
    // Drop a partial record, so that later appends stay readable.
    (void)fp_.Truncate(end_);
    (void)fp_.Seek(static_cast<int64_t>(end_), SEEK_SET);
    return r;
  }
  end_ += record.size();
  return {};
}

Result<void> KeyRegistry::Close() {
  std::unique_lock lock(mu_);
  return fp_.Close();
}

Result<void> validRegistry(y::File& fp, std::span<const uint8_t> encryptionKey) {
  uint8_t iv[y::kIVSize];
  if (auto r = readFull(fp, iv); !r) return Fail(y::Wrap(r.error(), "Error while reading IV for key registry."));
  uint8_t check[sanityText.size()];
  if (auto r = readFull(fp, check); !r) return Fail(y::Wrap(r.error(), "Error while reading sanity text."));
  if (!encryptionKey.empty()) {
    if (auto r = y::XORBlock(check, check, encryptionKey, iv); !r) {
      return Fail(y::Wrap(r.error(), "During validRegistry"));
    }
  }
  if (std::memcmp(check, sanityText.data(), sanityText.size()) != 0) return Fail(ErrEncryptionKeyMismatch);
  return {};
}

Result<std::unique_ptr<KeyRegistry>> readKeyRegistry(y::File& fp, const KeyRegistryOptions& opt) {
  if (auto r = validRegistry(fp, opt.EncryptionKey); !r) return Fail(r.error());
  auto start = fp.Seek(0, SEEK_CUR);
  if (!start) return Fail(start.error());
  auto size = fp.Size();
  if (!size) return Fail(size.error());
  std::unique_ptr<KeyRegistry> reg(new KeyRegistry(opt));
  keyRegistryIterator it(fp, opt.EncryptionKey, *start, *size);
  for (;;) {
    auto key = it.next();
    if (!key) return Fail(key.error());
    if (*key == nullptr) break;
    const auto& k = **key;
    reg->nextKeyID_ = std::max(reg->nextKeyID_, k.KeyId);
    reg->lastCreated_ = std::max(reg->lastCreated_, k.CreatedAt);
    reg->dataKeys_[k.KeyId] = std::move(*key);
  }
  reg->end_ = it.offset();
  return reg;
}

Result<void> storeDataKey(std::vector<uint8_t>& buf, std::span<const uint8_t> storageKey, const pb::DataKey& k) {
  // A data key is never written in the clear.
  if (storageKey.empty()) return Fail(Error::New("Cannot store a data key without an encryption key"));
  const size_t at = buf.size();
  buf.resize(at + kRecordHeadSize + k.Size());
  const std::span<uint8_t> body = std::span<uint8_t>(buf).subspan(at + kRecordHeadSize);
  (void)k.MarshalToSizedBuffer(body);
  // Data follows the 8-byte id and its 4-byte length; enciphered in the
  // buffer so that the caller's key is never touched.
  const std::span<uint8_t> data = body.subspan(12, k.Data.size());
  if (auto r = y::XORBlock(data, data, storageKey, k.Iv); !r) {
    OPENSSL_cleanse(body.data(), body.size());
    buf.resize(at);
    return Fail(y::Wrap(r.error(), "Error while encrypting datakey in storeDataKey"));
  }
  y::PutU32BE(buf.data() + at, static_cast<uint32_t>(body.size()));
  y::PutU32BE(buf.data() + at + 4, crc32c::Checksum(body));
  return {};
}

Result<void> WriteKeyRegistry(const KeyRegistry& reg, const KeyRegistryOptions& opt) {
  std::vector<uint8_t> buf;
  std::vector<uint8_t> iv = y::Check2(y::GenerateIV());
  buf.insert(buf.end(), iv.begin(), iv.end());
  std::vector<uint8_t> check(sanityText.begin(), sanityText.end());
  if (!opt.EncryptionKey.empty()) {
    auto e = y::XORBlockAllocate(Bytes(sanityText), opt.EncryptionKey, iv);
    if (!e) return Fail(y::Wrap(e.error(), "Error while encrypting sanity text in WriteKeyRegistry"));
    check = std::move(*e);
  }
  buf.insert(buf.end(), check.begin(), check.end());
  {
    std::shared_lock lock(reg.mu_);
    for (const auto& [id, k] : reg.dataKeys_) {
      if (auto r = storeDataKey(buf, opt.EncryptionKey, *k); !r) {
        return Fail(y::Wrap(r.error(), "Error while storing datakey in WriteKeyRegistry"));
      }
    }
  }

  const std::string tmp = Join(opt.Dir, KeyRegistryRewriteFileName);
  auto fp = y::OpenTruncFile(tmp, true);
  if (!fp) return Fail(y::Wrap(fp.error(), "Error while opening tmp file in WriteKeyRegistry"));
  if (auto r = fp->Write(buf); !r) {
    (void)fp->Close();
    return Fail(y::Wrap(r.error(), "Error while writing buf in WriteKeyRegistry"));
  }
  if (auto r = fp->Close(); !r) return Fail(y::Wrap(r.error(), "Error while closing tmp file in WriteKeyRegistry"));
  const std::string path = Join(opt.Dir, KeyRegistryFileName);
  y::detail::NoteRename(tmp, path);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const Error err = Errorf("rename {} {}: {}", tmp, path, std::strerror(errno));
    return Fail(y::Wrap(err, "Error while renaming file in WriteKeyRegistry"));
  }
  return y::syncDir(opt.Dir);
}

Result<std::unique_ptr<KeyRegistry>> OpenKeyRegistry(KeyRegistryOptions opt) {
  if (!opt.EncryptionKey.empty() && !validKeyLength(opt.EncryptionKey.size())) {
    return Fail(y::Wrap(ErrInvalidEncryptionKey, "During OpenKeyRegistry"));
  }
  if (opt.InMemory) return std::unique_ptr<KeyRegistry>(new KeyRegistry(std::move(opt)));

  const std::string path = Join(opt.Dir, KeyRegistryFileName);
  const uint32_t flags = opt.ReadOnly ? uint32_t{y::ReadOnly} : uint32_t{y::Sync};
  auto fp = y::OpenExistingFile(path, flags);
  if (!fp && Is(fp.error(), y::ErrNotExist)) {
    if (opt.ReadOnly) return std::unique_ptr<KeyRegistry>(new KeyRegistry(std::move(opt)));
    {
      const KeyRegistry empty(opt);
      if (auto r = WriteKeyRegistry(empty, opt); !r)
        return Fail(y::Wrap(r.error(), "Error while writing key registry."));
    }
    fp = y::OpenExistingFile(path, flags);
    if (!fp) return Fail(y::Wrap(fp.error(), "Error while opening newly created key registry."));
  } else if (!fp) {
    return Fail(y::Wrap(fp.error(), "Error while opening key registry."));
  }

  auto reg = readKeyRegistry(*fp, opt);
  if (!reg) {
    (void)fp->Close();
    return Fail(reg.error());
  }
  if (opt.ReadOnly) {
    if (auto r = fp->Close(); !r) return Fail(r.error());
    return reg;
  }
  // A torn last record is cut off before anything is appended after it.
  auto size = fp->Size();
  if (!size) return Fail(size.error());
  if (*size > (*reg)->end_) {
    if (auto r = fp->Truncate((*reg)->end_); !r) return Fail(y::Wrap(r.error(), "While truncating key registry"));
    if (auto r = fp->Sync(); !r) return Fail(y::Wrap(r.error(), "While truncating key registry"));
  }
  if (auto r = fp->Seek(static_cast<int64_t>((*reg)->end_), SEEK_SET); !r) return Fail(r.error());
  (*reg)->fp_ = std::move(*fp);
  return reg;
}

}  // namespace kiv::qebdb
