/*
 * Pins down how headers are read from and written to RLP: which layout the item count and contents
 * select, which optional fields come out, and which bytes a hash covers. A table of layouts drives
 * one round trip of decode, hash, re-encode, decode again and JSON; the later tests take single
 * rules apart. Inputs are assembled item by item, so expected bytes do not come from the header
 * encoder under test. A decoded header hashes the bytes it came from, a header built in memory its
 * encoded fields. The genesis test reads hash globals, so Init() has to run before it.
 */
#include "ethdata/core/types/header.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ethdata/core/types/hashes.h"
#include "ethdata/core/types/test_util.h"

namespace kiv::ethdata::core::types {
namespace {

using namespace testing;

// Not zero, because at number zero a base fee item is written even when the field is absent, as
// FieldRules shows.
constexpr uint64_t kNumber = 1000;

// One row of the round-trip table. The tail follows 15 base items, so a row with seven tail items
// is a 22-item header.
struct LayoutCase {
  std::string name;
  Items tail;
  // The tag the decoder must leave: set for the 17-, 18- and 19-item rows, RLPFormatUnknown for
  // the rest.
  RLPFormat format;
  std::function<void(Header&)> fields;  // the optional fields it decodes to
  bool reencodesSame;                   // EncodeRLP writes the input back
  // How the fields read back from the re-encoding differ, if they do.
  std::function<void(Header&)> afterReencode = nullptr;
};

std::vector<LayoutCase> Layouts() {
  const mpz_class fee(25);
  return {
      {"hdr15", {}, RLPFormatUnknown, [](Header&) {}, true},
      {"hdr16", {Uint(25000000000)}, RLPFormatUnknown,
       [](Header& h) { h.BaseFee = mpz_class(25000000000); }, true},
      {"hdr17", {Uint(25), H32(0xaa)}, RLPFormat17,
       [](Header& h) {
         // Item order is settled by what fits: the one-byte 25 cannot fill a 32-byte hash, so the
         // extra-data-hash-first reading fails and the base-fee-first one applies.
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
       },
       true},
      {"hdr17 without extra-data hash", {Uint(25), kEmpty}, RLPFormat17,
       [](Header& h) { h.BaseFee = mpz_class(25); }, true},
      // Written back base fee first.
      {"hdr17extfirst", {H32(0xaa), Uint(25)}, RLPFormat17,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
       },
       false},
      {"hdr18", {Uint(25), H32(0xaa), Uint(7)}, RLPFormat18,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
       },
       true},
      {"hdr18extfirst", {H32(0xaa), Uint(25), Uint(7)}, RLPFormat18,
       [](Header& h) {
         // Both item orders of an 18-item header get the same tag, so the tag does not tell which
         // order came in; RawRLP does.
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
       },
       false},
      {"hdr19extfirst", {H32(0xaa), Uint(25), Uint(7), Uint(3)}, RLPFormat19Kiv,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
       },
       false},
      {"hdr19val", {Uint(25), H32(0xaa), Uint(7), Uint(3)}, RLPFormat19Kiv,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
       },
       true},
      // Written back with 32 zero bytes for the empty extra-data hash.
      {"hdr19", {Uint(25), kEmpty, Uint(7), Uint(3)}, RLPFormat19Ptr,
       [](Header& h) {
         // ExtDataHash stays unset after the first decode. The re-encoding carries a full 32-byte
         // zero hash in that place, which reads back as a present hash, hence the afterReencode
         // step of this row.
         h.BaseFee = mpz_class(25);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
       },
       false, [](Header& h) { h.ExtDataHash = ethcommon::Hash(); }},
      {"hdr20", {Uint(25), H32(0xaa), Uint(7), Uint(3), Uint(131072)}, RLPFormatUnknown,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 131072;
       },
       true},
      {"hdr21", {Uint(25), kEmpty, Uint(7), Uint(3), Uint(131072), Uint(0)}, RLPFormatUnknown,
       [](Header& h) {
         // Unlike in the 19-item layout, an empty extra-data hash is written back empty here, so
         // the bytes survive unchanged. The excess of 0 is the same byte 0x80 on the wire, yet it
         // reads as a present zero.
         h.BaseFee = mpz_class(25);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 131072;
         h.ExcessBlobGas = 0;
       },
       true},
      {"hdr22", {Uint(25), H32(0xaa), Uint(7), Uint(3), Uint(131072), Uint(9), H32(0xbb)},
       RLPFormatUnknown,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 131072;
         h.ExcessBlobGas = 9;
         h.ParentBeaconRoot = HashOf(0xbb);
       },
       true},
      // Empty blob-gas counters read as zero, an empty beacon root as
      // absent; written back as the 21 items the fields call for.
      {"hdr22 with empty items", {Uint(25), H32(0xaa), Uint(7), Uint(3), kEmpty, kEmpty, kEmpty},
       RLPFormatUnknown,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 0;
         h.ExcessBlobGas = 0;
       },
       false},
      {"hdr23",
       {Uint(25), H32(0xaa), Uint(7), Uint(3), Uint(1), Uint(2), kEmpty, H32(0xcc)},
       RLPFormatUnknown,
       [](Header& h) {
         // The empty seventh tail item keeps the beacon root's place. Without it the withdrawals
         // hash would move up one position and be read as the root.
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 1;
         h.ExcessBlobGas = 2;
         h.WithdrawalsHash = HashOf(0xcc);
       },
       true},
      {"hdr24",
       {Uint(25), H32(0xaa), Uint(7), Uint(3), Uint(1), Uint(2), H32(0xbb), H32(0xcc), H32(0xdd)},
       RLPFormatUnknown,
       [](Header& h) {
         h.BaseFee = mpz_class(25);
         h.ExtDataHash = HashOf(0xaa);
         h.ExtDataGasUsed = mpz_class(7);
         h.BlockGasCost = mpz_class(3);
         h.BlobGasUsed = 1;
         h.ExcessBlobGas = 2;
         h.ParentBeaconRoot = HashOf(0xbb);
         h.WithdrawalsHash = HashOf(0xcc);
         h.RequestsHash = HashOf(0xdd);
       },
       true},
      // The beacon root cannot be the 64-bit blob-gas count of hdr20.
      {"hdr20eth", {Uint(25), H32(0xcc), Uint(131072), Uint(0), H32(0xbb)}, RLPFormatUnknown,
       [](Header& h) {
         // Twenty items fit two layouts, and the fifth tail item decides. Here it is a 32-byte
         // hash, so the second item becomes the withdrawals hash instead of the extra-data hash.
         h.BaseFee = mpz_class(25);
         h.WithdrawalsHash = HashOf(0xcc);
         h.BlobGasUsed = 131072;
         h.ExcessBlobGas = 0;
         h.ParentBeaconRoot = HashOf(0xbb);
       },
       true},
      {"hdr21eth", {Uint(25), H32(0xcc), Uint(131072), Uint(0), H32(0xbb), H32(0xdd)},
       RLPFormatUnknown,
       [](Header& h) {
         // The fifth tail item settles the 21-item case as well: a hash there rules out the
         // blob-gas count that hdr21 has in that position.
         h.BaseFee = mpz_class(25);
         h.WithdrawalsHash = HashOf(0xcc);
         h.BlobGasUsed = 131072;
         h.ExcessBlobGas = 0;
         h.ParentBeaconRoot = HashOf(0xbb);
         h.RequestsHash = HashOf(0xdd);
       },
       true},
  };
}

TEST(HeaderLayouts, DecodeHashReencodeDecode) {
  for (const auto& c : Layouts()) {
    SCOPED_TRACE(c.name);
    Bytes in = HeaderRLP(kNumber, c.tail);
    Header want = BaseHeader(kNumber);
    c.fields(want);

    auto h = DecodeHeader(in);
    ASSERT_TRUE(h) << h.error().message();
    // Equality has to ignore the kept bytes and the layout tag, since the expected header was
    // never decoded and has neither.
    EXPECT_EQ(*h, want);
    EXPECT_EQ(h->GetRLPFormat(), c.format);
    EXPECT_EQ(Hex(h->RawRLP()), Hex(in));
    EXPECT_EQ(h->Hash().value(), Keccak(in));

    auto out = rlp::EncodeToBytes(*h);
    ASSERT_TRUE(out) << out.error().message();
    // Compared as two booleans, so a row marked as changing also fails if its bytes start to come
    // back unchanged.
    EXPECT_EQ(*out == in, c.reencodesSame) << Hex(*out);
    auto again = DecodeHeader(*out);
    ASSERT_TRUE(again) << again.error().message();
    // Adjusts the expectation only after the first decode was checked against it. From here on it
    // describes the second header, which is why the JSON check below compares with *h.
    if (c.afterReencode) c.afterReencode(want);
    EXPECT_EQ(*again, want);
    EXPECT_EQ(again->Hash().value(), Keccak(*out));

    Header fromJSON;
    // JSON has to carry each optional field, and an absent one must stay absent, or the comparison
    // with the decoded header fails.
    auto r = fromJSON.UnmarshalJSON(h->MarshalJSON().value());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fromJSON, *h);
  }
}

TEST(HeaderLayouts, ExtFirstIsWrittenBaseFeeFirst) {
  Bytes in = HeaderRLP(kNumber, {H32(0xaa), Uint(25)});
  auto h = DecodeHeader(in);
  ASSERT_TRUE(h);
  EXPECT_EQ(*rlp::EncodeToBytes(*h), HeaderRLP(kNumber, {Uint(25), H32(0xaa)}));
}

TEST(HeaderLayouts, TwoHashesAreReadExtFirst) {
  // A 32-byte base fee whose first byte is not zero is canonical, so the
  // extra-data-hash-first reading wins.
  Bytes in = HeaderRLP(kNumber, {H32(0xaa), H32(0xbb)});
  // Both tail items are 32 bytes long, so length cannot tell hash from fee and the order in which
  // the readings are tried decides.
  auto h = DecodeHeader(in);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ExtDataHash, HashOf(0xaa));
  mpz_class fee;
  // 32 bytes of 0xbb are 64 hex digits 'b', too wide for a built-in integer, so the number is
  // parsed from text.
  mpz_set_str(fee.get_mpz_t(), std::string(64, 'b').c_str(), 16);
  EXPECT_EQ(h->BaseFee, fee);
}

TEST(HeaderLayouts, Hdr19PtrIsWrittenWithZeroExtDataHash) {
  auto h = DecodeHeader(HeaderRLP(kNumber, {Uint(25), kEmpty, Uint(7), Uint(3)}));
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->ExtDataHash);
  // The absent hash becomes 32 zero bytes rather than an empty item, so the output is longer than
  // the input and hashes differently.
  EXPECT_EQ(*rlp::EncodeToBytes(*h),
            HeaderRLP(kNumber, {Uint(25), Filled(32, 0), Uint(7), Uint(3)}));
}

TEST(HeaderDecode, Errors) {
  // One item short of the smallest layout. The list below has 15 + 10 = 25 items, one more than
  // the longest layout, hdr24, so the two cases sit just outside the accepted range.
  Items fourteen = BaseItems(kNumber);
  fourteen.pop_back();
  Items twentyFive = BaseItems(kNumber);
  for (int i = 0; i < 10; ++i) twentyFive.push_back(Uint(1));
  Bytes trailing = HeaderRLP(kNumber, {});
  trailing.push_back(0x01);
  // The texts are matched in full, including the prefix that tells a failure while counting items
  // from one while decoding fields. In {0xC2, 0x82, 0x01} the list holds two bytes; its item head
  // 0x82 promises two more, but only one is left.
  struct Case {
    std::string name;
    Bytes in;
    std::string text;
  } cases[] = {
      {"14 items", List(fourteen), "unsupported field count: 14"},
      {"25 items", List(twentyFive), "unsupported field count: 25"},
      {"not a list", Str(Bytes(20, 1)), "count fields: rlp: expected List"},
      {"empty input", {}, "count fields: unexpected EOF"},
      {"item past the list's end", {0xC2, 0x82, 0x01},
       "count fields: rlp: value size exceeds available input length"},
      {"bytes after the list", trailing, "rlp: input contains more than one value"},
      // Neither 17-item reading takes a 33-byte extra-data hash; the error
      // is the last attempt's.
      {"no layout fits", HeaderRLP(kNumber, {Uint(25), Filled(33, 0xaa)}),
       "rlp: input string too long for ethcommon.Hash, decoding into (types.hdr17).ExtDataHash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = DecodeHeader(c.in);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), c.text);
  }
  // The added "count fields" prefix must not hide the underlying error: callers can still match it
  // with Is.
  auto notList = DecodeHeader(Str(Bytes(20, 1)));
  EXPECT_TRUE(Is(notList.error(), rlp::ErrExpectedList));
}

// The main network's genesis header, written from its well-known values.
TEST(HeaderDecode, MainNetGenesis) {
  // Items stand in wire order. A wrong order, or a number written with leading zeros, would change
  // the hash checked below.
  Bytes zero32(32, 0);
  Bytes in = List({
      Str(zero32),                                 // parent hash
      Str(EmptyUncleHash.Bytes()),                 // uncle hash
      Str(Bytes(20, 0)),                           // coinbase
      Str(FromHex("d7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544")),
      Str(EmptyRootHash.Bytes()),                  // transactions
      Str(EmptyRootHash.Bytes()),                  // receipts
      Str(Bytes(256, 0)),                          // bloom
      Uint(17179869184),                           // difficulty
      Uint(0),                                     // number
      Uint(5000),                                  // gas limit
      Uint(0),                                     // gas used
      Uint(0),                                     // time
      Str(FromHex("11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa")),
      Str(zero32),                                 // mix digest
      Str(FromHex("0000000000000042")),            // nonce
  });
  auto h = DecodeHeader(in);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->Hash().value().String(), "0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
  EXPECT_EQ(h->Difficulty, mpz_class(17179869184ul));
  EXPECT_EQ(h->Number, mpz_class(0));
  EXPECT_EQ(h->GasLimit, 5000u);
  EXPECT_EQ(h->Nonce.Uint64(), 0x42u);
  EXPECT_EQ(h->UncleHash, EmptyUncleHash);
  // Fifteen items leave no base fee, although the number is zero; the number-zero rule applies to
  // encoding, not to decoding.
  EXPECT_FALSE(h->BaseFee);
}

TEST(HeaderDecode, StreamKeepsEachValue) {
  Bytes a = HeaderRLP(1, {Uint(25)});
  Bytes b = HeaderRLP(2, {H32(0xaa), Uint(25)});
  // The two headers are already encoded lists, so List only joins them under an outer head. Each
  // decoded header must keep just its own slice, not the whole input.
  Bytes both = List({a, b});
  std::vector<Header> hs;
  ASSERT_TRUE(rlp::DecodeBytes(both, &hs));
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(Hex(hs[0].RawRLP()), Hex(a));
  EXPECT_EQ(hs[1].Hash().value(), Keccak(b));
  EXPECT_EQ(hs[1].GetRLPFormat(), RLPFormat17);
  // A header inside a list is written by its own rules too.
  EXPECT_EQ(*rlp::EncodeToBytes(hs), List({a, HeaderRLP(2, {Uint(25), H32(0xaa)})}));
}

// A source that gives out bytes without telling how many are left.
class Unsized final : public rlp::Reader {
 public:
  explicit Unsized(Bytes b) : b_(std::move(b)) {}
  // Copies as much as fits or is left, whichever is smaller. A short read counts as success, and
  // the end is reported only by a call made after the last byte was given out.
  Result<size_t> Read(std::span<uint8_t> p) override {
    if (pos_ == b_.size()) return Fail(rlp::ErrEOF);
    size_t n = std::min(p.size(), b_.size() - pos_);
    std::copy_n(b_.begin() + static_cast<long>(pos_), n, p.begin());
    pos_ += n;
    return n;
  }

 private:
  Bytes b_;
  size_t pos_ = 0;
};

TEST(HeaderDecode, HugeDeclaredSizeFromAStream) {
  // A list head claiming 2^56 bytes, then a few bytes: the read fails when
  // the input ends, without reserving the declared size.
  Unsized src({0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xa0, 0x11});
  Header h;
  auto r = rlp::Decode(src, &h);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), rlp::ErrUnexpectedEOF)) << r.error().message();
}

// Headers built in memory: the layout follows the optional fields present.
TEST(HeaderEncode, FieldRules) {
  struct Case {
    std::string name;
    std::optional<uint64_t> number;  // absent: Number left out
    std::function<void(Header&)> set;
    Items encoded;  // the items after the base ones
    // Needed because encoding and hash can use different layouts: with gas counters at number
    // zero, 19 items are written but the hash covers 16.
    std::optional<Items> hashed = std::nullopt;  // when the hash is of other items
  };
  // The last present field fixes how far a layout reaches, and absent fields before it are filled
  // in. The filler is an empty item, except for the extra-data hash in the 19-item layout, where
  // it is 32 zero bytes.
  std::vector<Case> cases = {
      {"number zero, no base fee", 0, [](Header&) {}, {kEmpty}},
      {"number zero with a base fee", 0, [](Header& h) { h.BaseFee = mpz_class(7); }, {Uint(7)}},
      {"gas counters", kNumber, [](Header& h) { h.ExtDataGasUsed = mpz_class(5); },
       {kEmpty, Filled(32, 0), Uint(5), kEmpty}},
      {"gas counters at number zero", 0, [](Header& h) { h.ExtDataGasUsed = mpz_class(5); },
       {kEmpty, Filled(32, 0), Uint(5), kEmpty}, Items{kEmpty}},
      {"newer fields only", kNumber,
       [](Header& h) {
         // With no extra-data or gas-counter field set, the withdrawals layout is chosen:
         // withdrawals hash, blob gas and excess are written empty so that the root lands in fifth
         // place.
         h.BaseFee = mpz_class(7);
         h.ParentBeaconRoot = HashOf(0xbb);
       },
       {Uint(7), kEmpty, kEmpty, kEmpty, H32(0xbb)}},
      {"newer fields at number zero", 0, [](Header& h) { h.WithdrawalsHash = HashOf(0xcc); },
       {kEmpty, H32(0xcc)}},
      {"everything", kNumber,
       [](Header& h) {
         // The extra-data hash selects the longer layout, where the excess is the sixth tail item.
         // Base fee, both gas counters and blob gas are written empty before it.
         h.ExtDataHash = HashOf(0xaa);
         h.ExcessBlobGas = 4;
       },
       {kEmpty, H32(0xaa), kEmpty, kEmpty, kEmpty, Uint(4)}},
      {"base fee and extra-data hash", kNumber,
       [](Header& h) {
         h.BaseFee = mpz_class(7);
         h.ExtDataHash = HashOf(0xaa);
       },
       {Uint(7), H32(0xaa)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = BaseHeader(c.number.value_or(0));
    c.set(h);
    auto out = rlp::EncodeToBytes(h);
    ASSERT_TRUE(out);
    EXPECT_EQ(Hex(*out), Hex(HeaderRLP(c.number.value_or(0), c.encoded)));
    EXPECT_EQ(h.Hash().value(),
              Keccak(HeaderRLP(c.number.value_or(0), c.hashed.value_or(c.encoded))));
  }
}

TEST(HeaderEncode, AbsentNumberIsWrittenEmpty) {
  Header h = BaseHeader(0);
  // An absent number differs from zero: the item itself is the same byte 0x80, but no empty base
  // fee is added, so 15 items are written instead of 16.
  h.Number.reset();
  Items items = BaseItems(0);
  items[8] = kEmpty;
  EXPECT_EQ(Hex(*rlp::EncodeToBytes(h)), Hex(List(items)));
  EXPECT_EQ(h.Hash().value(), Keccak(List(items)));
}

TEST(HeaderEncode, EthereumTags) {
  Header h = BaseHeader(kNumber);
  h.BaseFee = mpz_class(7);
  h.ExtDataHash = HashOf(0xaa);
  h.WithdrawalsHash = HashOf(0xcc);
  h.BlobGasUsed = 1;
  // The tag overrides the choice made from the fields: the extra-data hash and blob gas are set,
  // yet this layout writes neither.
  h.SetRLPFormat(RLPFormat17Eth);
  EXPECT_EQ(*rlp::EncodeToBytes(h), HeaderRLP(kNumber, {Uint(7), H32(0xcc)}));
  h.SetRLPFormat(RLPFormat20Eth);
  // Absent fields at the end are left off, so this tag gives 15 + 3 = 18 items here.
  EXPECT_EQ(*rlp::EncodeToBytes(h), HeaderRLP(kNumber, {Uint(7), H32(0xcc), Uint(1)}));
  // The fixed-layout hashes ignore the tag.
  EXPECT_EQ(h.HashEth().value(), Keccak(HeaderRLP(kNumber, {Uint(7), H32(0xcc), Uint(1)})));
  EXPECT_EQ(h.Hash16().value(), Keccak(HeaderRLP(kNumber, {Uint(7)})));
  // The 19-item hash does write its absent gas counters, as empty items, and leaves the
  // withdrawals hash and blob gas out.
  EXPECT_EQ(h.Hash19().value(), Keccak(HeaderRLP(kNumber, {Uint(7), H32(0xaa), kEmpty, kEmpty})));
}

TEST(HeaderEncode, NegativeBigIntWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(Header&)> set;
  } cases[] = {
      {"default layout", [](Header& h) { h.Difficulty = mpz_class(-1); }},
      {"16-item layout", [](Header& h) { h.BaseFee = mpz_class(-1); h.Number = mpz_class(0); }},
      {"19-item layout", [](Header& h) { h.BlockGasCost = mpz_class(-1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = BaseHeader(kNumber);
    c.set(h);
    rlp::BytesWriter w;
    auto r = h.EncodeRLP(w);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), rlp::ErrNegativeBigInt));
    // A caller's writer must not be left with half a header, so the negative value has to be
    // caught before the first byte goes out.
    EXPECT_TRUE(w.out.empty());
  }
}

// A header that cannot be encoded has no hash: Hash, the fixed-layout
// hashes and MarshalJSON report the encoding error instead of hashing the
// empty input.
TEST(HeaderHash, NegativeBigIntHasNoHash) {
  // Each row sends the negative integer down a different layout, because the error has to surface
  // whichever one the fields or the tag select.
  struct Case {
    std::string name;
    std::function<void(Header&)> set;
  } cases[] = {
      {"default layout", [](Header& h) { h.Difficulty = mpz_class(-1); }},
      {"negative number", [](Header& h) { h.Number = mpz_class(-1); }},
      {"16-item hash at number zero",
       [](Header& h) {
         h.Number = mpz_class(0);
         h.BaseFee = mpz_class(-1);
       }},
      {"19-item hash", [](Header& h) { h.ExtDataGasUsed = mpz_class(-7); }},
      {"Ethereum hash",
       [](Header& h) {
         h.BaseFee = mpz_class(-1);
         h.WithdrawalsHash = HashOf(0xcc);
       }},
      {"18-item tag",
       [](Header& h) {
         // The tag forces the 18-item layout; from the fields alone, a set ExtDataGasUsed leads to
         // 19 items.
         h.SetRLPFormat(RLPFormat18);
         h.BaseFee = mpz_class(-1);
         h.ExtDataGasUsed = mpz_class(7);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = BaseHeader(kNumber);
    c.set(h);
    auto hash = h.Hash();
    // The streamed text is evaluated only when the assertion fails, that is, when a hash exists,
    // so the dereference is valid.
    ASSERT_FALSE(hash) << hash->String();
    EXPECT_TRUE(Is(hash.error(), rlp::ErrNegativeBigInt));
    auto json = h.MarshalJSON();
    ASSERT_FALSE(json) << *json;
    EXPECT_TRUE(Is(json.error(), rlp::ErrNegativeBigInt));
    EXPECT_FALSE(rlp::EncodeToBytes(h));
  }

  Header h = BaseHeader(kNumber);
  h.BaseFee = mpz_class(-1);
  for (const auto& hash : {h.Hash16(), h.Hash19(), h.HashEth()}) {
    ASSERT_FALSE(hash);
    EXPECT_TRUE(Is(hash.error(), rlp::ErrNegativeBigInt));
  }
  // A decoded header hashes the bytes it came from, whatever is set later.
  Bytes in = HeaderRLP(kNumber, {Uint(25)});
  auto decoded = DecodeHeader(in);
  ASSERT_TRUE(decoded);
  // A value that cannot be encoded shows that Hash does not encode the fields of a decoded header:
  // any attempt would return an error.
  decoded->BaseFee = mpz_class(-1);
  EXPECT_EQ(decoded->Hash().value(), Keccak(in));
}

TEST(Header, ClearInternalFields) {
  Bytes in = HeaderRLP(kNumber, {H32(0xaa), Uint(25)});
  auto h = DecodeHeader(in);
  ASSERT_TRUE(h);
  // Dropping the kept bytes can change the hash. Before this call it covers the input, extra-data
  // hash first; afterwards it is computed from the fields, base fee first.
  h->ClearInternalFields();
  EXPECT_TRUE(h->RawRLP().empty());
  EXPECT_EQ(h->GetRLPFormat(), RLPFormatUnknown);
  EXPECT_EQ(h->Hash().value(), Keccak(HeaderRLP(kNumber, {Uint(25), H32(0xaa)})));
}

}  // namespace
}  // namespace kiv::ethdata::core::types
