// Names of replication objects: the key prefix, a kind directory ("inc",
// "snap", "phys") and the version as 20 decimal digits, then the base
// suffix (".qeb" or ".qtar"), ".zst" when compressed and ".age" when
// encrypted. Every version has 20 digits, so under one directory the byte
// order of names is the order of versions.
//
// A second object of the same key never replaces the first: it gets the
// name with "~N" after the digits (N = 1, 2, ...), which sorts after the
// plain name and before the next version, and reads as the same version.
#ifndef KIV_DATABASE_QEBDB_OBJECT_KEYS_H_
#define KIV_DATABASE_QEBDB_OBJECT_KEYS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv::database::qebdb {

inline constexpr std::string_view incDir = "inc";
inline constexpr std::string_view snapDir = "snap";
inline constexpr std::string_view physDir = "phys";

// Lexical clean of a slash-separated path: empty elements and "." dropped,
// ".." resolved, a leading "/" kept; "." for an empty result.
std::string cleanPath(std::string_view p);
// The non-empty elements joined by "/" and cleaned; "" when all are empty.
std::string joinPath(std::initializer_list<std::string_view> elems);

// ".qeb" followed by ".zst" and ".age" as set.
std::string ext(bool compress, bool encrypted);
// ".qtar" followed by ".zst" and ".age" as set.
std::string physExt(bool compress, bool encrypted);

// prefix/dir/%020d + suffix.
std::string objectKey(std::string_view prefix, std::string_view dir, uint64_t version,
                      std::string_view suffix);

// `key` with "~n" after its 20 version digits (n >= 1).
std::string discriminatedKey(std::string_view key, int n);

// The version a key names: its last element (a trailing "/" ignored) without
// ".age", ".zst", ".qeb" and ".qtar" (each once, in this order) and without
// a "~N" discriminator, as a decimal number; 0 when it is not one, 2^64 - 1
// when it is larger.
uint64_t versionFromKey(std::string_view key);

}  // namespace kiv::database::qebdb

#endif  // KIV_DATABASE_QEBDB_OBJECT_KEYS_H_
