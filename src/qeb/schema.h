// Field schemas of the format: descriptions of fixed object layouts, built
// at start-up for three record kinds.
#ifndef KIV_QEB_SCHEMA_H_
#define KIV_QEB_SCHEMA_H_

#include <any>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::qeb {

enum class Type : uint8_t {
  TypeVoid = 0,
  TypeBool = 1,
  TypeInt8 = 2,
  TypeInt16 = 3,
  TypeInt32 = 4,
  TypeInt64 = 5,
  TypeUint8 = 6,
  TypeUint16 = 7,
  TypeUint32 = 8,
  TypeUint64 = 9,
  TypeFloat32 = 10,
  TypeFloat64 = 11,
  TypeText = 12,
  TypeBytes = 13,
  TypeList = 14,
  TypeStruct = 15,
  TypeEnum = 16,
  TypeUnion = 17,
};

struct Field {
  std::string Name;
  qeb::Type Type = qeb::Type::TypeVoid;
  int Offset = 0;
  qeb::Type ListElem = qeb::Type::TypeVoid;
  std::string StructName;
  std::any Default;
};

struct Struct {
  std::string Name;
  int Size = 0;
  std::vector<Field> Fields;
};

// Lays fields out one after another; Uint64 fields go to the next multiple
// of 8 and Build rounds the size up to a multiple of 8.
class StructBuilder {
 public:
  explicit StructBuilder(std::string name) { s_.Name = std::move(name); }

  StructBuilder& Hash(std::string name) { return Add(std::move(name), Type::TypeBytes, 32); }
  StructBuilder& Address(std::string name) { return Add(std::move(name), Type::TypeBytes, 20); }
  StructBuilder& Signature(std::string name) { return Add(std::move(name), Type::TypeBytes, 65); }
  StructBuilder& Bytes(std::string name) { return Add(std::move(name), Type::TypeBytes, 8); }
  StructBuilder& List(std::string name, qeb::Type elem);
  StructBuilder& Uint64(std::string name);
  StructBuilder& Uint32(std::string name) { return Add(std::move(name), Type::TypeUint32, 4); }
  StructBuilder& Bool(std::string name) { return Add(std::move(name), Type::TypeBool, 1); }
  Struct Build() const;

 private:
  StructBuilder& Add(std::string name, qeb::Type t, int width);

  Struct s_;
  int off_ = 0;
};

inline StructBuilder NewStructBuilder(std::string name) { return StructBuilder(std::move(name)); }

// Filled by Init.
const Struct& TransactionSchema();
const Struct& BlockHeaderSchema();
const Struct& LogSchema();

}  // namespace kiv::qeb

#endif  // KIV_QEB_SCHEMA_H_
