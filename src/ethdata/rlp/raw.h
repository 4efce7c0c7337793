// The wire rules: head sizes and head writing (shared with the encoder), and
// taking one item off a byte string without decoding it.
#ifndef KIV_ETHDATA_RLP_RAW_H_
#define KIV_ETHDATA_RLP_RAW_H_

#include <array>
#include <cstdint>
#include <span>

#include "errors/error.h"
#include "ethdata/rlp/kind.h"

namespace kiv::ethdata::rlp {

// The encodings of an empty string and of an empty list.
inline constexpr std::array<uint8_t, 1> EmptyString{0x80};
inline constexpr std::array<uint8_t, 1> EmptyList{0xC0};

// Bytes of n big-endian without leading zeros (0 for 0, at most 8).
int intsize(uint64_t n);
// Bytes of a head for content of `size` bytes.
int headsize(uint64_t size);
// Writes i big-endian in the fewest bytes, at least one; returns the count.
int putint(uint8_t* b, uint64_t i);
// Writes the head of a string (0x80, 0xB7) or list (0xC0, 0xF7) of `size`
// content bytes into buf (at least 9 bytes); returns its length.
int puthead(uint8_t* buf, uint8_t smalltag, uint8_t largetag, uint64_t size);

struct Item {
  rlp::Kind kind;
  std::span<const uint8_t> content;  // for a Byte item, that byte
  std::span<const uint8_t> rest;     // what follows the item
};

// Takes the first item off b.
Result<Item> Split(std::span<const uint8_t> b);
// As Split; a list item gives ErrExpectedString.
Result<Item> SplitString(std::span<const uint8_t> b);
// As Split; a string or byte item gives ErrExpectedList.
Result<Item> SplitList(std::span<const uint8_t> b);
// The number of items in the content of a list.
Result<int> CountValues(std::span<const uint8_t> b);

struct Head {
  rlp::Kind kind;
  uint64_t tagsize;
  uint64_t contentsize;
};
// Reads the head at the front of b and checks that its content is there.
Result<Head> readKind(std::span<const uint8_t> b);
// The size in the n bytes at the front of b, canonical (at least 56, no
// leading zero).
Result<uint64_t> readSize(std::span<const uint8_t> b, int n);

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_RAW_H_
