/*
 * Writes and parses RLP heads, and cuts items off a byte string without copying. Split uses
 * readKind to find where the first item's content starts and ends, then returns views into the
 * input; SplitString, SplitList and CountValues build on it.
 */
#include "ethdata/rlp/raw.h"

#include <bit>

#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/io.h"

namespace kiv::ethdata::rlp {

std::string KindString(Kind k) {
  switch (k) {
    case Kind::Byte:
      return "Byte";
    case Kind::String:
      return "String";
    case Kind::List:
      return "List";
  }
  return fmt::format("Unknown({})", static_cast<int>(k));
}

// For example, 1024 has bit width 11, and (11 + 7) / 8 gives 2 bytes.
int intsize(uint64_t n) { return (std::bit_width(n) + 7) / 8; }

int headsize(uint64_t size) { return size < 56 ? 1 : 1 + intsize(size); }

int putint(uint8_t* b, uint64_t i) {
  int n = i == 0 ? 1 : intsize(i);
  for (int k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(i >> (8 * (n - 1 - k)));
  return n;
}

// A string of 1024 bytes gets the head B9 04 00: putint writes two size bytes, and 0xB7 + 2 is
// 0xB9.
int puthead(uint8_t* buf, uint8_t smalltag, uint8_t largetag, uint64_t size) {
  if (size < 56) {
    buf[0] = static_cast<uint8_t>(smalltag + size);
    return 1;
  }
  int n = putint(buf + 1, size);
  buf[0] = static_cast<uint8_t>(largetag + n);
  return n + 1;
}

Result<uint64_t> readSize(std::span<const uint8_t> b, int n) {
  if (b.size() < static_cast<size_t>(n)) return Fail(ErrUnexpectedEOF);
  uint64_t s = 0;
  for (int i = 0; i < n; ++i) s = (s << 8) | b[static_cast<size_t>(i)];
  // A size below 56 belongs in the short form, and a leading zero means fewer size bytes would do.
  if (s < 56 || b[0] == 0) return Fail(ErrCanonSize);
  return s;
}

Result<Head> readKind(std::span<const uint8_t> b) {
  if (b.empty()) return Fail(ErrUnexpectedEOF);
  uint8_t c = b[0];
  Head h;
  if (c < 0x80) {
    h = {Kind::Byte, 0, 1};
  } else if (c < 0xB8) {
    h = {Kind::String, 1, uint64_t{c} - 0x80};
    // A single byte below 0x80 is its own encoding.
    if (h.contentsize == 1 && b.size() > 1 && b[1] < 0x80) return Fail(ErrCanonSize);
  } else if (c < 0xC0) {
    int n = c - 0xB7;
    auto s = readSize(b.subspan(1), n);
    if (!s) return Fail(s.error());
    h = {Kind::String, uint64_t(1 + n), *s};
  } else if (c < 0xF8) {
    h = {Kind::List, 1, uint64_t{c} - 0xC0};
  } else {
    int n = c - 0xF7;
    auto s = readSize(b.subspan(1), n);
    if (!s) return Fail(s.error());
    h = {Kind::List, uint64_t(1 + n), *s};
  }
  // Subtracting cannot wrap, since the head's bytes are known to be present, whereas adding
  // tagsize to a huge contentsize could overflow.
  if (h.contentsize > b.size() - h.tagsize) return Fail(ErrValueTooLarge);
  return h;
}

Result<Item> Split(std::span<const uint8_t> b) {
  auto h = readKind(b);
  if (!h) return Fail(h.error());
  if (h->kind == Kind::Byte) return Item{Kind::Byte, b.subspan(0, 1), b.subspan(1)};
  auto content = b.subspan(h->tagsize, h->contentsize);
  return Item{h->kind, content, b.subspan(h->tagsize + h->contentsize)};
}

Result<Item> SplitString(std::span<const uint8_t> b) {
  auto it = Split(b);
  if (!it) return it;
  if (it->kind == Kind::List) return Fail(ErrExpectedString);
  return it;
}

Result<Item> SplitList(std::span<const uint8_t> b) {
  auto it = Split(b);
  if (!it) return it;
  if (it->kind != Kind::List) return Fail(ErrExpectedList);
  return it;
}

// Each Split takes at least one byte, so the loop ends. Content 01 C1 02 counts as 2, because the
// inner list is one item and its content is not examined.
Result<int> CountValues(std::span<const uint8_t> b) {
  int n = 0;
  while (!b.empty()) {
    auto it = Split(b);
    if (!it) return Fail(it.error());
    b = it->rest;
    ++n;
  }
  return n;
}

}  // namespace kiv::ethdata::rlp
