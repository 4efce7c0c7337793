/*
 * Lays out three record kinds once and hands out references to them. A StructBuilder keeps a
 * running byte offset: each field takes the current offset and moves it on by its width, so the
 * order of the chained calls is the layout. buildSchemas stores the results in one function-local
 * static object that the three accessors read; before it has run they return an empty Struct with
 * Size 0.
 */
#include "qeb/schema.h"

#include "errors/panic.h"

namespace kiv::qeb {

namespace {

struct Schemas {
  Struct transaction;
  Struct blockHeader;
  Struct log;
  bool built = false;
};

Schemas& schemas() {
  static Schemas s;
  return s;
}

}  // namespace

StructBuilder& StructBuilder::Add(std::string name, qeb::Type t, int width) {
  Field f;
  f.Name = std::move(name);
  f.Type = t;
  f.Offset = off_;
  s_.Fields.push_back(std::move(f));
  off_ += width;
  return *this;
}

// A list takes an 8-byte slot with no alignment: topics in Log starts at 20, right behind the
// address.
StructBuilder& StructBuilder::List(std::string name, qeb::Type elem) {
  Add(std::move(name), Type::TypeList, 8);
  s_.Fields.back().ListElem = elem;
  return *this;
}

StructBuilder& StructBuilder::Uint64(std::string name) {
  // In Log, data ends at 36, so blockNumber starts at 40 and bytes 36 to 39 stay unused.
  off_ = (off_ + 7) / 8 * 8;
  return Add(std::move(name), Type::TypeUint64, 8);
}

Struct StructBuilder::Build() const {
  Struct out = s_;
  // Only the copy's size is rounded; off_ keeps the exact end. Transaction's fields end at 185,
  // which gives 192.
  out.Size = (off_ + 7) / 8 * 8;
  return out;
}

void buildSchemas() {
  Schemas& s = schemas();
  if (s.built) return;
  s.transaction = NewStructBuilder("Transaction")
                      .Hash("hash")
                      .Uint64("nonce")
                      .Address("from")
                      .Address("to")
                      .Bytes("value")
                      .Bytes("data")
                      .Uint64("gas")
                      .Bytes("gasPrice")
                      .Uint64("chainId")
                      .Signature("signature")
                      .Build();
  s.blockHeader = NewStructBuilder("BlockHeader")
                      .Hash("parentHash")
                      .Hash("uncleHash")
                      .Address("coinbase")
                      .Hash("stateRoot")
                      .Hash("transactionsRoot")
                      .Hash("receiptsRoot")
                      .Bytes("logsBloom")
                      .Uint64("difficulty")
                      .Uint64("number")
                      .Uint64("gasLimit")
                      .Uint64("gasUsed")
                      .Uint64("timestamp")
                      .Bytes("extraData")
                      .Hash("mixHash")
                      .Uint64("nonce")
                      .Build();
  s.log = NewStructBuilder("Log")
              .Address("address")
              .List("topics", Type::TypeBytes)
              .Bytes("data")
              .Uint64("blockNumber")
              .Hash("txHash")
              .Uint32("txIndex")
              .Hash("blockHash")
              .Uint32("logIndex")
              .Bool("removed")
              .Build();
  // A change to the fields above can move these totals, which must then be updated with it.
  if (s.transaction.Size != 192 || s.blockHeader.Size != 280 || s.log.Size != 128) {
    Panic("qeb: built-in schema layout is damaged");
  }
  s.built = true;
}

const Struct& TransactionSchema() { return schemas().transaction; }
const Struct& BlockHeaderSchema() { return schemas().blockHeader; }
const Struct& LogSchema() { return schemas().log; }

}  // namespace kiv::qeb
