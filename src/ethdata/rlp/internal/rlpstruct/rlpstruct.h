// The struct-tag rules of the RLP codec: which fields of a struct take part
// in the encoding and how (the "rlp" tag: "-", "nil", "nilString",
// "nilList", "optional", "tail"). Kept apart from the codec so that code
// generators can apply the same rules.
#ifndef KIV_ETHDATA_RLP_INTERNAL_RLPSTRUCT_RLPSTRUCT_H_
#define KIV_ETHDATA_RLP_INTERNAL_RLPSTRUCT_RLPSTRUCT_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kiv::ethdata::rlp::internal::rlpstruct {

enum class Kind : uint8_t {
  Invalid,
  Bool,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  String,
  Array,
  Slice,
  Ptr,
  Struct,
  Interface,
  Other,  // anything the codec cannot handle (signed or floating numbers, maps, ...)
};

// The encoding of an absent pointer.
enum class NilKind : uint8_t { None = 0, String = 0x80, List = 0xC0 };

// The tag parser's view of a type.
struct Type {
  std::string Name;
  rlpstruct::Kind Kind = Kind::Invalid;
  bool IsEncoder = false;  // the type itself has EncodeRLP
  bool IsDecoder = false;  // the type itself has DecodeRLP
  const Type* Elem = nullptr;  // arrays, slices, pointers

  // NilKind::String for integers, bools, texts and byte sequences;
  // NilKind::List for everything else.
  NilKind DefaultNilValue() const;
  bool IsByte() const { return Kind == Kind::Uint8 && !IsEncoder; }
};

struct Tags {
  rlpstruct::NilKind NilKind = NilKind::None;  // set when NilOK
  bool NilOK = false;     // an empty value of NilKind decodes to an absent pointer
  bool Optional = false;  // may be missing at the end of the list
  bool Tail = false;      // takes all remaining items of the enclosing list
  bool Ignored = false;   // not part of the encoding

  friend bool operator==(const Tags&, const Tags&) = default;
};

struct Field {
  std::string Name;
  int Index = 0;
  bool Exported = true;
  const rlpstruct::Type* Type = nullptr;
  std::string Tag;  // the field's rlp tag text, e.g. "optional" or "nil,tail"
};

struct TagError {
  std::string StructType;
  std::string Field;
  std::string Tag;
  std::string Err;

  // rlp: invalid struct tag "<Tag>" for <StructType>.<Field> (<Err>)
  std::string Error() const;
};

struct Processed {
  std::vector<Field> fields;  // the kept fields, in order
  std::vector<Tags> tags;     // their tags
};

// Drops private and ignored fields, parses every public field's tag and
// checks that nothing required follows an optional or tail field.
std::expected<Processed, TagError> ProcessFields(const std::vector<Field>& all);

// The tags of one field; lastPublic is the index of the struct's last public field.
std::expected<Tags, TagError> parseTag(const Field& field, int lastPublic);

}  // namespace kiv::ethdata::rlp::internal::rlpstruct

#endif  // KIV_ETHDATA_RLP_INTERNAL_RLPSTRUCT_RLPSTRUCT_H_
