/*
 * Checks the struct-field rules of rlpstruct: which nil encoding a type gets, how a field's tag
 * becomes Tags, and which fields ProcessFields keeps. The tests build Type and Field values by
 * hand. A composite Type points at its element Type, so the element is declared first and lives as
 * long as its user.
 */
#include "ethdata/rlp/internal/rlpstruct/rlpstruct.h"

#include <gtest/gtest.h>

namespace kiv::ethdata::rlp::internal::rlpstruct {
namespace {

TEST(Rlpstruct, DefaultNilValue) {
  Type byte{"uint8", Kind::Uint8};
  Type u64{"uint64", Kind::Uint64};
  Type bytes{"[]uint8", Kind::Slice, false, false, &byte};
  Type array{"[4]uint8", Kind::Array, false, false, &byte};
  Type list{"[]uint64", Kind::Slice, false, false, &u64};
  Type strct{"S", Kind::Struct};
  // Same kind as byte above, but with the third initialiser set. That alone moves a slice of it
  // from NilKind::String to NilKind::List.
  Type encByte{"B", Kind::Uint8, true};
  Type encBytes{"[]B", Kind::Slice, false, false, &encByte};
  EXPECT_EQ(u64.DefaultNilValue(), NilKind::String);
  EXPECT_EQ((Type{"bool", Kind::Bool}.DefaultNilValue()), NilKind::String);
  EXPECT_EQ((Type{"string", Kind::String}.DefaultNilValue()), NilKind::String);
  EXPECT_EQ(bytes.DefaultNilValue(), NilKind::String);
  EXPECT_EQ(array.DefaultNilValue(), NilKind::String);
  EXPECT_EQ(list.DefaultNilValue(), NilKind::List);
  EXPECT_EQ(strct.DefaultNilValue(), NilKind::List);
  EXPECT_EQ(encBytes.DefaultNilValue(), NilKind::List);
}

TEST(Rlpstruct, ParseTags) {
  Type u64{"uint64", Kind::Uint64};
  Type ptr{"*uint64", Kind::Ptr, false, false, &u64};
  Type strct{"S", Kind::Struct};
  Type sptr{"*S", Kind::Ptr, false, false, &strct};
  struct Case {
    const Type* type;
    const char* tag;
    Tags want;
  };
  // A plain nil takes the default of the pointed-to type, String for uint64 and List for a struct,
  // while nilString and nilList override it. The last case also has a space after the comma.
  const Case cases[] = {
      {&u64, "", {}},
      {&u64, "-", {.Ignored = true}},
      {&ptr, "nil", {.NilKind = NilKind::String, .NilOK = true}},
      {&sptr, "nil", {.NilKind = NilKind::List, .NilOK = true}},
      {&sptr, "nilString", {.NilKind = NilKind::String, .NilOK = true}},
      {&ptr, "nilList, optional", {.NilKind = NilKind::List, .NilOK = true, .Optional = true}},
  };
  for (const auto& c : cases) {
    auto ts = parseTag(Field{"F", 0, true, c.type, c.tag}, 0);
    ASSERT_TRUE(ts) << c.tag;
    EXPECT_EQ(*ts, c.want) << c.tag;
  }
  EXPECT_EQ(parseTag(Field{"F", 0, true, &u64, "nil"}, 0).error().Error(),
            R"(rlp: invalid struct tag "nil" for field F (field is not a pointer))");
}

TEST(Rlpstruct, ProcessFieldsKeepsOrder) {
  Type u64{"uint64", Kind::Uint64};
  Type list{"[]uint64", Kind::Slice, false, false, &u64};
  // The bogus tag on b must cause no error, because its third member is false. Of the six fields,
  // b and f go for that reason and C for its "-" tag.
  std::vector<Field> all{
      {"A", 0, true, &u64, ""},          {"b", 1, false, &u64, "bogus"},
      {"C", 2, true, &u64, "-"},         {"D", 3, true, &u64, "optional"},
      {"E", 4, true, &list, "tail"},     {"f", 5, false, &u64, ""},
  };
  auto p = ProcessFields(all);
  ASSERT_TRUE(p) << p.error().Error();
  ASSERT_EQ(p->fields.size(), 3u);
  EXPECT_EQ(p->fields[0].Name, "A");
  EXPECT_EQ(p->fields[1].Name, "D");
  EXPECT_EQ(p->fields[2].Name, "E");
  // Tags run parallel to the kept fields, so E has index 2 here, not its original 4.
  EXPECT_TRUE(p->tags[2].Tail);
}

}  // namespace
}  // namespace kiv::ethdata::rlp::internal::rlpstruct
