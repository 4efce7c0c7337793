// The exchange-chain transaction parser: it initialises its feature
// extensions over a host with a clock and a logger and records which
// extension serves each record family. Only start-up builds one.
#ifndef KIV_NODE_VMS_XVM_TXS_PARSER_H_
#define KIV_NODE_VMS_XVM_TXS_PARSER_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"
#include "log/logger.h"
#include "node/vms/xvm/fxs/fx.h"
#include "node/vms/xvm/txs/records.h"
#include "timer/mockable/clock.h"
#include "utxo/secp256k1fx/fx.h"

namespace kiv::node::vms::xvm::txs {

inline constexpr size_t numTypeKinds = 16;

// Transactions of this chain are never parsed in this system.
inline constexpr Sentinel ErrParseUnsupported{"xvm txs: parsing exchange-chain transactions is not supported"};

// Position in the parser's extension list of the extension serving each
// record family, or -1.
struct FxIndex {
  std::array<int, numTypeKinds> byKind{};
  // Ignores a kind outside the table.
  void Set(size_t kind, int position) {
    if (kind < numTypeKinds) byKind[kind] = position;
  }
};

FxIndex NewFxIndex();

// The host handed to every extension's Initialize.
class fxVM final : public utxo::secp256k1fx::VM {
 public:
  fxVM(std::shared_ptr<timer::mockable::Clock> clock, log::LoggerPtr log)
      : clock_(std::move(clock)), log_(std::move(log)) {}
  timer::mockable::Clock& Clock() override { return *clock_; }
  log::LoggerPtr Logger() override { return log_; }

 private:
  std::shared_ptr<timer::mockable::Clock> clock_;
  log::LoggerPtr log_;
};

class Parser {
 public:
  virtual ~Parser() = default;
  virtual Result<std::shared_ptr<Tx>> ParseGenesisTx(std::span<const uint8_t> b) = 0;
  virtual Result<std::shared_ptr<Tx>> ParseTx(std::span<const uint8_t> b) = 0;
};

class parser final : public Parser {
 public:
  parser(std::shared_ptr<fxVM> vm, std::vector<std::shared_ptr<fxs::Fx>> fxs)
      : vm_(std::move(vm)), fxs_(std::move(fxs)) {}
  Result<std::shared_ptr<Tx>> ParseGenesisTx(std::span<const uint8_t>) override { return Fail(ErrParseUnsupported); }
  Result<std::shared_ptr<Tx>> ParseTx(std::span<const uint8_t>) override { return Fail(ErrParseUnsupported); }

  const std::vector<std::shared_ptr<fxs::Fx>>& fxs() const { return fxs_; }

 private:
  std::shared_ptr<fxVM> vm_;  // the extensions keep a pointer to it
  std::vector<std::shared_ptr<fxs::Fx>> fxs_;
};

// Initialises each extension in order (its error is returned at once) and
// records the secp256k1, NFT and property extensions' positions at kinds 1,
// 8 and 9 of `index`.
Result<std::shared_ptr<Parser>> NewCustomParser(FxIndex& index, std::shared_ptr<timer::mockable::Clock> clock,
                                                log::LoggerPtr log, std::vector<std::shared_ptr<fxs::Fx>> fxList);
// A fresh index, a fresh clock and the no-op logger.
Result<std::shared_ptr<Parser>> NewParser(std::vector<std::shared_ptr<fxs::Fx>> fxList);

}  // namespace kiv::node::vms::xvm::txs

#endif  // KIV_NODE_VMS_XVM_TXS_PARSER_H_
