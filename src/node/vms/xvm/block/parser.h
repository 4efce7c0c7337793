// The exchange-chain block parser, built over a transaction parser.
#ifndef KIV_NODE_VMS_XVM_BLOCK_PARSER_H_
#define KIV_NODE_VMS_XVM_BLOCK_PARSER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "node/vms/xvm/fxs/fx.h"
#include "node/vms/xvm/txs/parser.h"

namespace kiv::node::vms::xvm::block {

// A block of the exchange chain; none is read in this system.
class Block {
 public:
  virtual ~Block() = default;
};

inline constexpr Sentinel ErrParseUnsupported{"xvm block: parsing exchange-chain blocks is not supported"};

class Parser {
 public:
  virtual ~Parser() = default;
  virtual Result<std::shared_ptr<Block>> ParseBlock(std::span<const uint8_t> b) = 0;
  virtual Result<std::shared_ptr<Block>> ParseGenesisBlock(std::span<const uint8_t> b) = 0;
  virtual Result<std::shared_ptr<txs::Tx>> ParseGenesisTx(std::span<const uint8_t> b) = 0;
  virtual Result<std::shared_ptr<txs::Tx>> ParseTx(std::span<const uint8_t> b) = 0;
};

class parser final : public Parser {
 public:
  explicit parser(std::shared_ptr<txs::Parser> p) : txs_(std::move(p)) {}
  Result<std::shared_ptr<Block>> ParseBlock(std::span<const uint8_t>) override { return Fail(ErrParseUnsupported); }
  Result<std::shared_ptr<Block>> ParseGenesisBlock(std::span<const uint8_t>) override {
    return Fail(ErrParseUnsupported);
  }
  Result<std::shared_ptr<txs::Tx>> ParseGenesisTx(std::span<const uint8_t> b) override {
    return txs_->ParseGenesisTx(b);
  }
  Result<std::shared_ptr<txs::Tx>> ParseTx(std::span<const uint8_t> b) override { return txs_->ParseTx(b); }

  const std::shared_ptr<txs::Parser>& txParser() const { return txs_; }

 private:
  std::shared_ptr<txs::Parser> txs_;
};

// The transaction parser from txs::NewParser, or its error, in a block parser.
Result<std::shared_ptr<Parser>> NewParser(std::vector<std::shared_ptr<fxs::Fx>> fxList);

}  // namespace kiv::node::vms::xvm::block

#endif  // KIV_NODE_VMS_XVM_BLOCK_PARSER_H_
