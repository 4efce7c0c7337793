/*
 * Exercises the client and the acceptance wait against a scripted JSON-RPC endpoint, and the time
 * and status parsers directly. A test sets the reply for a method, points a Client at the node's
 * URL, makes the call, then checks the decoded value or the error. Where the request matters, it
 * also reads back the recorded parameters. Replies have to be set before the call that uses them,
 * and requests are looked up by position, so the order of calls within a test counts. The wait
 * tests replace the fixed reply with a queue that is used up poll by poll.
 */
#include "node/vms/platformvm/client.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "address/address.h"
#include "formatting/encoding.h"
#include "httpclient/httptest/jsonrpc.h"
#include "ids/test_ids.h"
#include "node/vms/platformvm/await.h"
#include "rpc/log.h"

namespace kiv::node::vms::platformvm {
namespace {

using nlohmann::json;

// The platform-chain endpoint with the client's log lines silenced.
class Node : public httpclient::httptest::JSONRPCServer {
 public:
  // The log output is set through a free function and not on the client, so the destructor passes
  // nullptr to keep this silent sink from outliving the node.
  Node() : JSONRPCServer({"/v1/bc/P"}) { rpc::SetLogOutput([](std::string_view) {}); }
  ~Node() { rpc::SetLogOutput(nullptr); }
  std::vector<json> Requests() {
    std::vector<json> out;
    for (auto& c : Calls()) out.push_back(c.request);
    return out;
  }
};

// Uses the same encoder as the client, checksum included, so expected texts need no checksums
// written by hand.
std::string Hex(std::span<const uint8_t> b) { return *formatting::Encode(formatting::Encoding::Hex, b); }

TEST(ClientTest, GetAtomicUTXOsPagesAndFormatsAddresses) {
  Node node;
  ids::ShortID addr = ids::GenerateTestShortID();
  ids::ShortID endAddr = ids::GenerateTestShortID();
  ids::ID endUTXO = ids::GenerateTestID();
  std::vector<uint8_t> u1 = {1, 2, 3}, u2 = {9};
  std::string endAddrText = *address::Format("P", "custom", endAddr.span());
  // The count is given as quoted text here, the form in which the limit is sent too.
  node.Result("platform.getUTXOs", {{"numFetched", "2"},
                                    {"utxos", {Hex(u1), Hex(u2)}},
                                    {"endIndex", {{"address", endAddrText}, {"utxo", endUTXO.String()}}},
                                    {"encoding", "hex"}});
  Client c(node.URL());
  // Has to come before the first request, because the prefix of the sent addresses follows from
  // the network ID and the expected texts are built with "custom".
  c.SetNetworkID(31337);  // no entry in the network table: "custom"
  auto first = c.GetAtomicUTXOs(std::span(&addr, 1), "", 1024, ids::ShortEmpty, ids::Empty);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->utxos, (std::vector<std::vector<uint8_t>>{u1, u2}));
  EXPECT_EQ(first->endAddress, endAddr);
  EXPECT_EQ(first->endUTXO, endUTXO);

  // Feeds the end of the first page back as the start of the second, the way a caller walks
  // through all pages.
  auto second = c.GetAtomicUTXOs(std::span(&addr, 1), ids::XChainID.String(), 1024,
                                 first->endAddress, first->endUTXO);
  ASSERT_TRUE(second);

  auto reqs = node.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  json p0 = reqs[0]["params"];
  EXPECT_EQ(p0["addresses"], json::array({*address::Format("P", "custom", addr.span())}));
  EXPECT_EQ(p0["sourceChain"], "");
  EXPECT_EQ(p0["limit"], "1024");
  EXPECT_EQ(p0["startIndex"], (json{{"address", ""}, {"utxo", ""}}));
  EXPECT_EQ(p0["encoding"], "hex");
  json p1 = reqs[1]["params"];
  EXPECT_EQ(p1["sourceChain"], ids::XChainID.String());
  // The position must come out as the very text the node sent, which proves that parsing and
  // formatting the address and the ID undo each other.
  EXPECT_EQ(p1["startIndex"], (json{{"address", endAddrText}, {"utxo", endUTXO.String()}}));
}

TEST(ClientTest, GetAtomicUTXOsRejectsBadPages) {
  ids::ShortID addr = ids::GenerateTestShortID();
  std::string goodAddr = *address::Format("P", "custom", addr.span());
  struct Case {
    const char* name;
    json result;
  };
  // The rows fail at different stages. The first two have no UTXOs, so only the end position can
  // be at fault; the third has a valid end and a broken entry; the last two are refused while the
  // reply itself is read.
  const Case cases[] = {
      {"empty end address", {{"utxos", json::array()}, {"endIndex", {{"address", ""}, {"utxo", ids::Empty.String()}}}}},
      {"bad end utxo", {{"utxos", json::array()}, {"endIndex", {{"address", goodAddr}, {"utxo", "zz"}}}}},
      {"bad checksum", {{"utxos", {"0x0102030405060708"}}, {"endIndex", {{"address", goodAddr}, {"utxo", ids::Empty.String()}}}}},
      {"utxos not a list", {{"utxos", "0x00"}}},
      {"numFetched bare word", {{"numFetched", true}}},
  };
  for (const auto& c : cases) {
    // A new node for each row keeps replies and recorded requests from carrying over.
    Node node;
    node.Result("platform.getUTXOs", c.result);
    Client cl(node.URL());
    auto page = cl.GetAtomicUTXOs(std::span(&addr, 1), "", 1024, ids::ShortEmpty, ids::Empty);
    EXPECT_FALSE(page) << c.name;
  }
}

TEST(ClientTest, IssueTxSendsChecksummedHex) {
  Node node;
  ids::ID assigned = ids::GenerateTestID();
  node.Result("platform.issueTx", {{"txID", assigned.String()}});
  Client c(node.URL());
  std::vector<uint8_t> tx = {0xde, 0xad, 0xbe, 0xef};
  auto id = c.IssueTx(tx);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, assigned);
  json p = node.Requests().at(0)["params"];
  EXPECT_EQ(p, (json{{"tx", Hex(tx)}, {"encoding", "hex"}}));
  // Two characters for "0x", then two digits for each of the 4 payload and 4 checksum bytes: 18 in
  // all.
  EXPECT_EQ(p["tx"].get<std::string>().size(), 2 + 2 * (4 + 4));
}

TEST(ClientTest, GetTxDecodesByTheNamedEncoding) {
  std::vector<uint8_t> tx = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    json result;
    bool ok;
    std::vector<uint8_t> want;
  };
  // The "hexnc" row carries no checksum and still decodes, while an empty text gives zero bytes
  // even under a checksummed encoding. In the "hexc" row the last four bytes don't match the
  // checksum of the first four.
  const Case cases[] = {
      {"hex", {{"tx", Hex(tx)}, {"encoding", "hex"}}, true, tx},
      {"hexnc", {{"tx", "0x0102030405"}, {"encoding", "hexnc"}}, true, tx},
      {"empty", {{"tx", ""}, {"encoding", "hex"}}, true, {}},
      {"json refused", {{"tx", "{}"}, {"encoding", "json"}}, false, {}},
      {"bad checksum", {{"tx", "0x0102030405060708"}, {"encoding", "hexc"}}, false, {}},
      {"unknown encoding", {{"tx", "0x01"}, {"encoding", "base64"}}, false, {}},
  };
  for (const auto& c : cases) {
    Node node;
    node.Result("platform.getTx", c.result);
    Client cl(node.URL());
    ids::ID id = ids::GenerateTestID();
    auto got = cl.GetTx(id);
    // Stops the test on a mismatch, since the value is dereferenced below when the row expects
    // success.
    ASSERT_EQ(static_cast<bool>(got), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
    // The request names hex in every row, whatever encoding the reply uses.
    EXPECT_EQ(node.Requests().at(0)["params"], (json{{"txID", id.String()}, {"encoding", "hex"}}));
  }
}

TEST(ClientTest, StakingAssetAndStatus) {
  Node node;
  ids::ID asset = ids::GenerateTestID();
  node.Result("platform.getStakingAssetID", {{"assetID", asset.String()}});
  node.Result("platform.getTxStatus", {{"status", "Aborted"}, {"reason", "bad input"}});
  Client c(node.URL());
  auto got = c.GetStakingAssetID(ids::Empty);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, asset);
  ids::ID tx = ids::GenerateTestID();
  // The call succeeds although the transaction was aborted: the state and its reason are data at
  // this level.
  auto st = c.GetTxStatus(tx);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->status, Status::Aborted);
  EXPECT_EQ(st->reason, "bad input");
  auto reqs = node.Requests();
  // An empty ID is sent as its full text and isn't left out of the parameters.
  EXPECT_EQ(reqs[0]["params"], (json{{"netID", ids::Empty.String()}}));
  EXPECT_EQ(reqs[1]["params"], (json{{"txID", tx.String()}}));
}

TEST(ClientTest, FeeConfigAndState) {
  Node node;
  node.Result("platform.getFeeConfig", {{"weights", {1, 1000, 1000, 4}},
                                        {"maxCapacity", 1000000},
                                        {"maxPerSecond", 100000},
                                        {"targetPerSecond", 50000},
                                        {"minPrice", 1},
                                        {"excessConversionConstant", 2164043}});
  // The price is 2^64 - 1, the largest value the field can hold. A detour through a double would
  // round it to 2^64.
  node.Result("platform.getFeeState", {{"capacity", 999}, {"excess", 7}, {"price", 18446744073709551615u},
                                       {"timestamp", "2024-03-01T12:30:00.5+01:00"}});
  Client c(node.URL());
  auto cfg = c.GetFeeConfig();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Weights[components::gas::DBRead], 1000u);
  EXPECT_EQ(cfg->ExcessConversionConstant, 2164043u);
  auto st = c.GetFeeState();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->state.Capacity, 999u);
  EXPECT_EQ(st->state.Excess, 7u);
  EXPECT_EQ(st->price, 18446744073709551615u);
  using namespace std::chrono;
  // 12:30:00.5 at offset +01:00 is 11:30:00.5 UTC, so the offset is subtracted and the fraction
  // kept.
  EXPECT_EQ(st->time, sys_days(2024y / March / 1) + hours(11) + minutes(30) + milliseconds(500));
  EXPECT_EQ(node.Requests().at(0)["params"], json::object());

  node.Result("platform.getFeeState", {{"price", "12"}});
  EXPECT_FALSE(c.GetFeeState());  // a quoted price is a type mismatch
  // Has a space where the "T" belongs.
  node.Result("platform.getFeeState", {{"timestamp", "2024-03-01 12:30:00Z"}});
  EXPECT_FALSE(c.GetFeeState());
}

TEST(ParseRFC3339Test, Forms) {
  using namespace std::chrono;
  EXPECT_EQ(*ParseRFC3339("1970-01-01T00:00:00Z"), system_clock::time_point{});
  // Holds only if the clock's time points keep single nanoseconds; a coarser clock would lose the
  // last digit.
  EXPECT_EQ(*ParseRFC3339("1970-01-01T00:00:01.000000001Z"), system_clock::time_point{} + seconds(1) + nanoseconds(1));
  EXPECT_EQ(*ParseRFC3339("1970-01-01T01:00:00+01:00"), system_clock::time_point{});
  // Besides missing parts, impossible dates and trailing text, the list has two well-formed times
  // that don't fit. A signed 64-bit count of nanoseconds from 1970 reaches only from about 1677 to
  // 2262, so the years 9999 and 0000 can't be represented.
  for (const char* bad : {"", "1970-01-01", "1970-01-01T00:00:00", "1970-13-01T00:00:00Z",
                          "1970-02-30T00:00:00Z", "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00Zx",
                          "1970-01-01T24:00:00Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

// A member of the wrong JSON type fails with the reader of its own type.
TEST(ClientTest, MistypedIdentifierAndEncodingMembers) {
  Node node;
  Client c(node.URL());
  node.Result("platform.getStakingAssetID", {{"assetID", 5}});
  auto asset = c.GetStakingAssetID(ids::Empty);
  ASSERT_FALSE(asset);
  // Matching the sentinel, and not just the text, shows that the cause can still be identified
  // after the client has added its own prefix.
  EXPECT_TRUE(Is(asset.error(), ids::errMissingQuotes)) << asset.error().message();
  node.Result("platform.issueTx", {{"txID", json::array()}});
  auto issued = c.IssueTx(std::vector<uint8_t>{1});
  ASSERT_FALSE(issued);
  EXPECT_TRUE(Is(issued.error(), ids::errMissingQuotes)) << issued.error().message();
  // The empty "tx" is valid in itself, so the failure can only come from the encoding member.
  node.Result("platform.getTx", {{"tx", ""}, {"encoding", 0}});
  auto tx = c.GetTx(ids::Empty);
  ASSERT_FALSE(tx);
  EXPECT_NE(std::string(tx.error().message()).find("invalid encoding"), std::string::npos)
      << tx.error().message();
}

TEST(ClientTest, NodeErrorReachesTheCaller) {
  Node node;
  Client c(node.URL());
  auto got = c.GetStakingAssetID(ids::Empty);  // no script: the node answers with an error
  ASSERT_FALSE(got);
  // Pins the exact text: the prefix for a failed response, then the node's own message.
  EXPECT_EQ(got.error().message(), "failed to decode client response: method not found");
}

// AwaitTxAccepted against a node whose status replies follow a script.
class AwaitTest : public ::testing::Test {
 protected:
  // Can be called again within a test: it replaces the queue and the handler together. It needs at
  // least one body, because the handler reads the front without a check.
  void Script(std::vector<std::string> bodies) {
    queue_ = std::deque<std::string>(bodies.begin(), bodies.end());
    node_.On("platform.getTxStatus", [this](const json&) {
      std::string b = queue_.front();
      // The last body stays in the queue, so further polls keep getting it and the front is never
      // read from an empty queue.
      if (queue_.size() > 1) queue_.pop_front();
      return b;
    });
  }
  // Inside this fixture's tests the name Status means this function and hides the enum. It builds
  // a whole response body and leaves out an empty reason.
  static std::string Status(const char* s, const char* reason = "") {
    json r = {{"status", s}};
    if (*reason) r["reason"] = reason;
    return json{{"result", r}}.dump();
  }
  Node node_;
  std::deque<std::string> queue_;
};

TEST_F(AwaitTest, Sequences) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const Sentinel* want;  // nullptr: success
    size_t calls;
    const char* text;      // substring of the error text
  };
  // The call counts show that Processing and Unknown both lead to another poll, and that polling
  // stops at the first final state.
  const Case cases[] = {
      {"processing then committed",
       {Status("Processing"), Status("Unknown"), Status("Committed")}, nullptr, 3, ""},
      {"aborted", {Status("Processing"), Status("Aborted", "insufficient funds")}, &ErrTxAborted, 2,
       "insufficient funds"},
      {"dropped", {Status("Dropped", "mempool full")}, &ErrTxDropped, 1, "mempool full"},
  };
  for (const auto& c : cases) {
    // The node is shared by the rows, so its request list keeps growing. The count before each row
    // is 0, then 3, then 5, and only the difference belongs to the row.
    size_t before = node_.Requests().size();
    Script(c.replies);
    Client cl(node_.URL());
    ids::ID tx = ids::GenerateTestID();
    auto r = AwaitTxAccepted(cl, tx, std::chrono::milliseconds(10));
    EXPECT_EQ(node_.Requests().size() - before, c.calls) << c.name;
    if (c.want == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.name;
    std::string msg(r.error().message());
    // The error must name the transaction as well as the node's reason, since the sentinel text
    // alone tells neither.
    EXPECT_NE(msg.find(tx.String()), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
  }
}

TEST_F(AwaitTest, StatusCallErrorsEndTheWait) {
  const std::vector<std::string> bad = {
      R"({"result":{"status":4}})",             // a bare number is not a status
      R"({"result":{"status":"committed"}})",   // names are case-sensitive
      R"({"error":{"code":-32000,"message":"not found"}})",
      R"({"result":null})",
  };
  for (const auto& body : bad) {
    // The first poll succeeds, so the bad reply arrives at the second one and has to end a wait
    // already under way.
    Script({Status("Processing"), body});
    Client cl(node_.URL());
    auto r = AwaitTxAccepted(cl, ids::GenerateTestID(), std::chrono::milliseconds(5));
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(std::string(r.error().message()).starts_with("failed to decode client response: "))
        << r.error().message();
  }
}

// A status outside the table fails with "unknown status" as the whole text.
TEST_F(AwaitTest, UnknownStatusIsTheWholeText) {
  // The values are pasted in as raw JSON, which allows a number and an object. "Invalid status" is
  // what MarshalJSON writes for a value outside the table, and it must not be accepted on the way
  // back.
  for (const char* status : {"4", R"("committed")", R"("Invalid status")", R"({"name":"Committed"})"}) {
    Script({std::string(R"({"result":{"status":)") + status + "}}"});
    Client cl(node_.URL());
    auto r = AwaitTxAccepted(cl, ids::GenerateTestID(), std::chrono::milliseconds(5));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().message(), "failed to decode client response: unknown status") << status;
    // The sentinel has to be reachable even though the client's prefix stands before its text.
    EXPECT_TRUE(Is(r.error(), errUnknownStatus));
  }
}

// A number too large for its field is reported with the digits the node
// wrote, not as a floating-point rendering of them.
TEST(ClientTest, OutOfRangeIntegersKeepTheirDigits) {
  Node node;
  Client c(node.URL());
  // This is 2^64, one more than an unsigned 64-bit integer holds. The bodies below are joined as
  // raw text because no built-in integer of the json type could carry it.
  const std::string big = "18446744073709551616";
  node.On("platform.getFeeState", [&](const json&) {
    return R"({"result":{"capacity":1,"excess":2,"price":)" + big + R"(,"timestamp":"2024-03-01T12:30:00Z"}})";
  });
  auto st = c.GetFeeState();
  ASSERT_FALSE(st);
  // The other members are valid, so the message has to point to price by name.
  EXPECT_EQ(st.error().message(), "failed to decode client response: json: cannot unmarshal number " + big +
                                      " into unsigned 64-bit integer (member price)");

  node.On("platform.getFeeConfig", [&](const json&) { return R"({"result":{"maxCapacity":)" + big + "}}"; });
  auto cfg = c.GetFeeConfig();
  ASSERT_FALSE(cfg);
  // The fee configuration has a reader with its own wording, but it too must quote the digits as
  // written.
  EXPECT_EQ(cfg.error().message(), "failed to decode client response: gas: invalid fee JSON: \"maxCapacity\" "
                                   "must be an unsigned 64-bit integer (got number " + big + ")");

  node.On("platform.getUTXOs", [&](const json&) {
    // Here the number is far too long and unquoted, and it still reaches the range check of the
    // numFetched reader.
    return R"({"result":{"numFetched":123456789012345678901234567890,"utxos":[]}})";
  });
  auto page = c.GetAtomicUTXOs(std::vector<ids::ShortID>{ids::ShortEmpty}, "", 10, ids::ShortEmpty, ids::Empty);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "failed to decode client response: parsing "
                                    "\"123456789012345678901234567890\": value out of range (member numFetched)");
}

// An identifier text far longer than any identifier's fails at once on its
// length instead of being decoded.
TEST(ClientTest, OverlongIdentifierInAPage) {
  Node node;
  Client c(node.URL());
  const std::string huge(100000, 'z');
  // A valid address of 20 zero bytes, needed because the end address is parsed before the UTXO ID
  // and a bad one would hide the error under test.
  const std::string addr = *address::Format("P", "custom", std::vector<uint8_t>(20, 0));
  node.On("platform.getUTXOs", [&](const json&) {
    return R"({"result":{"utxos":[],"endIndex":{"address":")" + addr + R"(","utxo":")" + huge +
           R"("},"encoding":"hex"}})";
  });
  auto page = c.GetAtomicUTXOs(std::vector<ids::ShortID>{ids::ShortEmpty}, "", 10, ids::ShortEmpty, ids::Empty);
  ASSERT_FALSE(page);
  // There is no "failed to decode client response" prefix, since the reply itself was read without
  // error and the ID is only parsed afterwards, in DecodeUTXOsReply.
  EXPECT_EQ(page.error().message(), "invalid hash length: expected 32 bytes but got more than 32");
}

TEST_F(AwaitTest, PollsAtThePeriod) {
  Script({Status("Processing"), Status("Processing"), Status("Processing"), Status("Committed")});
  Client cl(node_.URL());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(AwaitTxAccepted(cl, ids::GenerateTestID(), std::chrono::milliseconds(100)));
  // Four polls leave three gaps of 100 ms, so the last can't start before 300 ms. Only a lower
  // bound is checked, because sleeps and calls may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(StatusTest, JSONForms) {
  struct Case {
    std::string_view raw;
    bool ok;
    Status want;
  };
  // A failed parse must leave the target as it was, so the failing rows expect the starting value,
  // Dropped. The null row succeeds and also changes nothing. The match is on the whole raw text,
  // so one leading space is enough to fail.
  const Case cases[] = {
      {R"("Committed")", true, Status::Committed}, {R"("Aborted")", true, Status::Aborted},
      {R"("Processing")", true, Status::Processing}, {R"("Dropped")", true, Status::Dropped},
      {R"("Unknown")", true, Status::Unknown},     {"null", true, Status::Dropped},
      {"4", false, Status::Dropped},               {R"("committed")", false, Status::Dropped},
      {R"( "Committed")", false, Status::Dropped}, {R"("Invalid status")", false, Status::Dropped},
  };
  for (const auto& c : cases) {
    Status s = Status::Dropped;
    auto r = UnmarshalJSON(s, c.raw);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.raw;
    if (!r) {
      EXPECT_TRUE(Is(r.error(), errUnknownStatus));
    }
    EXPECT_EQ(s, c.want) << c.raw;
  }
  std::string out;
  // 7 is outside the table: the call reports an error but still writes the placeholder text to the
  // output.
  auto bad = MarshalJSON(static_cast<Status>(7), &out);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), errUnknownStatus));
  EXPECT_EQ(out, R"("Invalid status")");
  EXPECT_EQ(*MarshalJSON(Status::Committed), R"("Committed")");
}

}  // namespace
}  // namespace kiv::node::vms::platformvm
