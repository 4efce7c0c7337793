// The key registry: the data keys that tables and log files are enciphered
// with, each stored in "KEYREGISTRY" enciphered under the master key.
//
// File: a 16-byte IV, a 12-byte check block (a fixed text, enciphered with
// AES-CTR under the master key and that IV when a master key is set), then
// records back to back:
//
//   u32 BE body length | u32 BE CRC-32C of the body | body: a pb::DataKey
//
// whose Data is enciphered with AES-CTR under the master key and the data
// key's own IV when a master key is set.
#ifndef KIV_QEBDB_KEY_REGISTRY_H_
#define KIV_QEBDB_KEY_REGISTRY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "qebdb/pb/datakey.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb {

inline constexpr std::string_view KeyRegistryFileName = "KEYREGISTRY";
inline constexpr std::string_view KeyRegistryRewriteFileName = "REWRITE-KEYREGISTRY";

// The check block's text. Fixed: every registry ever written holds it.
inline constexpr std::string_view sanityText = "VedadaKeyReg";

struct KeyRegistryOptions {
  std::string Dir;
  bool ReadOnly = false;
  std::vector<uint8_t> EncryptionKey;  // master key: empty, or 16, 24 or 32 bytes
  std::chrono::nanoseconds EncryptionKeyRotationDuration{};
  bool InMemory = false;
  // The wall clock for key ages; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// Data keys are handed out shared and read-only; the key material is wiped
// when the last holder lets go.
using DataKeyRef = std::shared_ptr<const pb::DataKey>;

class KeyRegistry {
 public:
  ~KeyRegistry();
  KeyRegistry(const KeyRegistry&) = delete;
  KeyRegistry& operator=(const KeyRegistry&) = delete;

  // None for id 0 (no encryption); the key for a known id; otherwise
  // ErrInvalidDataKeyID wrapped "Error for the KEY ID <id>".
  Result<DataKeyRef> DataKey(uint64_t id) const;

  // The key to encipher new files with; none without a master key. A key
  // older than the rotation period is replaced by a new one, appended to
  // the file first; after the largest id there is none to give it, which
  // is an error. A read-only registry never makes a key: it answers the
  // newest it has, or none.
  Result<DataKeyRef> LatestDataKey();

  // Closes the file; a read-only or in-memory registry has none.
  Result<void> Close();

  // The registry's write lock.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  friend Result<std::unique_ptr<KeyRegistry>> OpenKeyRegistry(KeyRegistryOptions opt);
  friend Result<std::unique_ptr<KeyRegistry>> readKeyRegistry(y::File& fp, const KeyRegistryOptions& opt);
  friend Result<void> WriteKeyRegistry(const KeyRegistry& reg, const KeyRegistryOptions& opt);

  explicit KeyRegistry(KeyRegistryOptions opt);

  std::chrono::system_clock::time_point now() const;
  // Whether the newest key is younger than the rotation period. Under a lock.
  bool fresh() const;
  DataKeyRef newest() const;
  Result<DataKeyRef> rotate();
  Result<void> append(std::span<const uint8_t> record);

  mutable std::shared_mutex mu_;
  std::map<uint64_t, std::shared_ptr<pb::DataKey>> dataKeys_;  // Data in the clear
  int64_t lastCreated_ = 0;                                    // Unix seconds
  uint64_t nextKeyID_ = 0;                                     // the highest id in use
  y::File fp_;                                                 // for appending; closed when read-only or in memory
  uint64_t end_ = 0;                                           // end of the last whole record in fp_
  KeyRegistryOptions opt_;
};

// Opens the registry of opt.Dir, writing an empty one when there is none
// (not when read-only: then the registry is empty and no file is made).
Result<std::unique_ptr<KeyRegistry>> OpenKeyRegistry(KeyRegistryOptions opt);

// Writes the whole registry anew under REWRITE-KEYREGISTRY, renames it to
// KEYREGISTRY and syncs the directory. Not while holding Lock.
Result<void> WriteKeyRegistry(const KeyRegistry& reg, const KeyRegistryOptions& opt);

// Internal to the store.

// Reads a registry file from its position: checks the header, then every
// record. A torn last record (a tail shorter than one record appended under
// this master key, or of that length and too short to hold a key, as a
// crash during an append leaves) ends the records; a writable open cuts it
// off. Any other damage fails, naming the file and the record's offset.
Result<std::unique_ptr<KeyRegistry>> readKeyRegistry(y::File& fp, const KeyRegistryOptions& opt);

// Reads the IV and the check block at the file's current position and
// checks them against the master key.
Result<void> validRegistry(y::File& fp, std::span<const uint8_t> encryptionKey);

// Appends the record of k to buf, its Data enciphered under storageKey
// when one is given. k itself is left as it is.
Result<void> storeDataKey(std::vector<uint8_t>& buf, std::span<const uint8_t> storageKey, const pb::DataKey& k);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_KEY_REGISTRY_H_
