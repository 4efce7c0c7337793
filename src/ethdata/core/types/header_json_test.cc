/*
 * Checks the JSON form of Header in both directions: the exact text written, and what reading does
 * to a header that is empty, has fields set or was decoded from RLP. The reading tests marshal a
 * sample header, drop or replace members of the text with Edit, and read the result back. Edit
 * returns a whole object, so calls can be nested to make two changes at once. The last two tests
 * start from RLP and watch the kept bytes and the layout tag before and after a change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethdata/core/types/header.h"
#include "ethdata/core/types/test_util.h"
#include "jsonreader/reader.h"
#include "jsonwriter/writer.h"

namespace kiv::ethdata::core::types {
namespace {

using namespace testing;

std::string Zeros(size_t n) { return std::string(n, '0'); }


// The object with `key` left out, or its value replaced by `value`.
std::string Edit(const std::string& json, std::string_view key, std::string_view value = {}) {
  // The result is used unchecked, so json must be a valid object; the callers pass marshalled
  // headers or the output of an earlier Edit.
  auto v = jsonreader::ParseDocument(json);
  std::string out = "{";
  (void)v->Members([&](std::string_view name, const jsonreader::Value& m) -> Result<void> {
    // Raw text is copied as it stands, so a replacement must be JSON text itself, with its own
    // quotes around a string.
    std::string_view raw = m.raw();
    if (name == key) {
      // An empty value means removal, so this helper cannot be used to write an empty replacement.
      if (value.empty()) return {};
      raw = value;
    }
    // Tests the output rather than a member index, so leaving out the first member does not put a
    // comma right after the brace.
    if (out.size() > 1) out += ',';
    jsonwriter::AppendString(out, name);
    out += ':';
    out += raw;
    return {};
  });
  return out + "}";
}

TEST(HeaderJSON, EveryKeyInOrderAbsentAsNull) {
  Header h;
  // Two hex digits a byte: 64 for a hash, 40 for an address and 512 for a bloom.
  std::string z64 = "\"0x" + Zeros(64) + "\"";
  std::string want = "{\"parentHash\":" + z64 + ",\"sha3Uncles\":" + z64 + ",\"miner\":\"0x" +
                     Zeros(40) + "\",\"stateRoot\":" + z64 + ",\"transactionsRoot\":" + z64 +
                     ",\"receiptsRoot\":" + z64 + ",\"logsBloom\":\"0x" + Zeros(512) +
                     "\",\"difficulty\":null,\"number\":null,\"gasLimit\":\"0x0\","
                     "\"gasUsed\":\"0x0\",\"timestamp\":\"0x0\",\"extraData\":\"0x\",\"mixHash\":" +
                     z64 +
                     ",\"nonce\":\"0x0000000000000000\",\"baseFeePerGas\":null,\"extDataHash\":null,"
                     "\"extDataGasUsed\":null,\"blockGasCost\":null,\"blobGasUsed\":null,"
                     "\"excessBlobGas\":null,\"parentBeaconBlockRoot\":null,\"withdrawalsRoot\":null,"
                     "\"requestsHash\":null,\"hash\":\"" +
                     h.Hash().value().String() + "\"}";
  EXPECT_EQ(h.MarshalJSON().value(), want);
}

TEST(HeaderJSON, ValueForms) {
  // Quantities drop leading zeros, as 1000 gives 0x3e8 and 131072 gives 0x20000, while byte values
  // such as the nonce keep theirs. The base fee is a present zero and must not turn into null as
  // the unset excessBlobGas does.
  Header h = BaseHeader(1000);
  h.BaseFee = mpz_class(0);
  h.ExtDataHash = HashOf(0xab);
  h.BlobGasUsed = 131072;
  const std::string json = h.MarshalJSON().value();
  auto v = jsonreader::ParseDocument(json);
  ASSERT_TRUE(v);
  auto str = [&](std::string_view k) { return v->Find(k)->is_null() ? "null" : v->Find(k)->Str(); };
  EXPECT_EQ(str("miner"), "0x" + Repeat("13", 20));
  EXPECT_EQ(str("difficulty"), "0x1");
  EXPECT_EQ(str("number"), "0x3e8");
  EXPECT_EQ(str("gasLimit"), "0x7a1200");
  EXPECT_EQ(str("timestamp"), "0x6553f100");
  EXPECT_EQ(str("extraData"), "0x6b6976");
  EXPECT_EQ(str("nonce"), "0x0102030405060708");
  EXPECT_EQ(str("logsBloom"), "0x80" + Zeros(508) + "01");
  EXPECT_EQ(str("baseFeePerGas"), "0x0");
  EXPECT_EQ(str("extDataHash"), "0x" + Repeat("ab", 32));
  EXPECT_EQ(str("blobGasUsed"), "0x20000");
  EXPECT_EQ(str("excessBlobGas"), "null");
  EXPECT_EQ(str("hash"), h.Hash().value().String());
}

TEST(HeaderJSON, MissingRequiredField) {
  const std::string full = BaseHeader(1000).MarshalJSON().value();
  // The miner, mixHash and nonce keys are not in this list: leaving them out is no error.
  const char* required[] = {"parentHash", "sha3Uncles",   "stateRoot", "transactionsRoot",
                            "receiptsRoot", "logsBloom",  "difficulty", "number",
                            "gasLimit",   "gasUsed",      "timestamp", "extraData"};
  for (const char* key : required) {
    SCOPED_TRACE(key);
    std::string want = std::string("missing required field '") + key + "' for Header";
    // A null member has to count as missing just like one that is left out, hence the two headers.
    Header left, nulled;
    auto r = left.UnmarshalJSON(Edit(full, key));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
    r = nulled.UnmarshalJSON(Edit(full, key, "null"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST(HeaderJSON, AssignsInOrderUpToTheMissingField) {
  Header h;
  auto r = h.UnmarshalJSON(Edit(BaseHeader(1000).MarshalJSON().value(), "number"));
  ASSERT_FALSE(r);
  EXPECT_EQ(h.ParentHash, HashOf(0x11));
  EXPECT_EQ(h.Difficulty, mpz_class(1));
  EXPECT_FALSE(h.Number);
  // The JSON does carry a gas limit, but it comes after the number in field order, so the header
  // still has its initial zero.
  EXPECT_EQ(h.GasLimit, 0u);
}

TEST(HeaderJSON, AbsentOptionalKeysKeepTheirFields) {
  Header h;
  // Covers both ways of being absent: miner and mixHash are left out, baseFeePerGas is null. Time
  // is compared with the source to show that the rest was still assigned.
  h.Coinbase = BaseHeader(1).Coinbase;
  h.BaseFee = mpz_class(5);
  h.MixDigest = HashOf(0x99);
  Header src = BaseHeader(1000);
  src.Coinbase = ethcommon::Address();
  std::string json = Edit(Edit(src.MarshalJSON().value(), "miner"), "mixHash");
  ASSERT_TRUE(h.UnmarshalJSON(json));  // "baseFeePerGas" is null there
  EXPECT_EQ(h.Coinbase, BaseHeader(1).Coinbase);
  EXPECT_EQ(h.BaseFee, mpz_class(5));
  EXPECT_EQ(h.MixDigest, HashOf(0x99));
  EXPECT_EQ(h.Time, src.Time);
}

TEST(HeaderJSON, Errors) {
  const std::string full = BaseHeader(1000).MarshalJSON().value();
  struct Case {
    std::string name;
    std::string json;
    std::string text;
  } cases[] = {
      {"short bloom", Edit(full, "logsBloom", "\"0x" + Zeros(510) + "\""),
       "hex string has length 510, want 512 for Bloom"},
      {"bloom not a string", Edit(full, "logsBloom", "1"),
       "json: cannot unmarshal number into value of type types.Bloom"},
      {"nonce without prefix", Edit(full, "nonce", "\"0000000000000042\""),
       "hex string without 0x prefix"},
      {"not an object", "[1]", "json: cannot unmarshal array into value of type types.Header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    auto r = h.UnmarshalJSON(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
  // A bad value is found before anything is assigned.
  Header h;
  // gasUsed comes after valid members such as parentHash, so a header still empty at the end shows
  // that reading finishes before assigning starts. The other two fail on a hash that is too short
  // and on text that ends early.
  EXPECT_FALSE(h.UnmarshalJSON(Edit(full, "gasUsed", "\"0x\"")));
  EXPECT_FALSE(h.UnmarshalJSON(Edit(full, "parentHash", "\"0x12\"")));
  EXPECT_FALSE(h.UnmarshalJSON("{\"parentHash\":"));
  EXPECT_EQ(h, Header());
}

// A header decoded from RLP and then changed through JSON must not go on
// hashing as the bytes it was decoded from.
TEST(HeaderJSON, ChangedFieldsDropTheDecodedBytes) {
  Bytes in = HeaderRLP(1000, {Uint(25)});
  auto decoded = DecodeHeader(in);
  ASSERT_TRUE(decoded);

  // Reading back equal fields must keep the decoded bytes, since they still describe the header.
  Header same = *decoded;
  ASSERT_TRUE(same.UnmarshalJSON(decoded->MarshalJSON().value()));
  EXPECT_EQ(Hex(same.RawRLP()), Hex(in));
  EXPECT_EQ(same.Hash().value(), Keccak(in));

  Header changed = *decoded;
  const std::string json = decoded->MarshalJSON().value();
  ASSERT_TRUE(changed.UnmarshalJSON(Edit(json, "gasUsed", "\"0x1\"")));
  EXPECT_EQ(changed.GasUsed, 1u);
  EXPECT_TRUE(changed.RawRLP().empty());
  EXPECT_NE(changed.Hash().value(), Keccak(in));
  EXPECT_EQ(changed.Hash().value(), Keccak(*rlp::EncodeToBytes(changed)));

  // Also when the object fails after changing some fields.
  Header partial = *decoded;
  // parentHash is assigned first and becomes zero; extraData is then found missing, so the header
  // is left changed although the call fails.
  ASSERT_FALSE(partial.UnmarshalJSON(
      Edit(Edit(json, "parentHash", "\"0x" + Zeros(64) + "\""), "extraData")));
  EXPECT_TRUE(partial.RawRLP().empty());
  EXPECT_NE(partial.Hash().value(), Keccak(in));
}

// The layout tag goes with the bytes: a header decoded in a tagged layout
// and changed through JSON encodes and hashes in the layout its fields call
// for. Keeping the tag, an 18-item header encoded 18 items but hashed the 19
// its gas counter calls for.
TEST(HeaderJSON, ChangedFieldsDropTheLayoutTag) {
  struct Case {
    std::string name;
    // The items after the fifteen base ones, so two of them make a 17-item header.
    Items tail;
    RLPFormat decodedAs;
  } cases[] = {
      {"17 items", {Uint(25), H32(0xaa)}, RLPFormat17},
      {"18 items", {Uint(25), H32(0xaa), Uint(7)}, RLPFormat18},
      {"19 items", {Uint(25), H32(0xaa), Uint(7), Uint(3)}, RLPFormat19Kiv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeHeader(HeaderRLP(1000, c.tail));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->GetRLPFormat(), c.decodedAs);

    Header same = *decoded;
    ASSERT_TRUE(same.UnmarshalJSON(decoded->MarshalJSON().value()));
    // Equal fields leave the tag alone; dropping it on each read would still pass the checks
    // further down.
    EXPECT_EQ(same.GetRLPFormat(), c.decodedAs);

    Header changed = *decoded;
    ASSERT_TRUE(changed.UnmarshalJSON(Edit(decoded->MarshalJSON().value(), "gasUsed", "\"0x1\"")));
    EXPECT_EQ(changed.GetRLPFormat(), RLPFormatUnknown);
    auto out = rlp::EncodeToBytes(changed);
    ASSERT_TRUE(out);
    EXPECT_EQ(changed.Hash().value(), Keccak(*out));
    // The same as a header that never had a tag.
    Header fresh;
    // A header built from the JSON alone has no earlier layout to remember, so equal output shows
    // that none was carried over.
    ASSERT_TRUE(fresh.UnmarshalJSON(changed.MarshalJSON().value()));
    EXPECT_EQ(Hex(*rlp::EncodeToBytes(fresh)), Hex(*out));
  }
}

}  // namespace
}  // namespace kiv::ethdata::core::types
