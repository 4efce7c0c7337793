// One operation per transaction kind; the signer and the wallet backend
// implement it.
#ifndef KIV_NODE_VMS_PLATFORMVM_TXS_VISITOR_H_
#define KIV_NODE_VMS_PLATFORMVM_TXS_VISITOR_H_

#include "errors/error.h"
#include "node/vms/platformvm/txs/unsigned_tx.h"

namespace kiv::node::vms::platformvm::txs {

// Gives code that handles transactions one method for each of twenty record types, so the work is
// picked by which method is called. Each method takes its record by const reference and returns
// Result<void>: a visit yields success or an error, and an implementation that produces a value
// has to keep it in its own state. All the operations are pure virtual, so adding one here stops
// every concrete visitor from compiling until it handles the new type.
class Visitor {
 public:
  virtual ~Visitor() = default;
  // The txs:: qualifier on the parameter types is needed because each method has the same name as
  // its record: inside the class the bare name would find the method, not the type.
  virtual Result<void> AddChainValidatorTx(const txs::AddChainValidatorTx& tx) = 0;
  virtual Result<void> AddDelegatorTx(const txs::AddDelegatorTx& tx) = 0;
  virtual Result<void> AddPermissionlessDelegatorTx(const txs::AddPermissionlessDelegatorTx& tx) = 0;
  virtual Result<void> AddPermissionlessValidatorTx(const txs::AddPermissionlessValidatorTx& tx) = 0;
  virtual Result<void> AddValidatorTx(const txs::AddValidatorTx& tx) = 0;
  virtual Result<void> AdvanceTimeTx(const txs::AdvanceTimeTx& tx) = 0;
  virtual Result<void> BaseTx(const txs::BaseTx& tx) = 0;
  virtual Result<void> ConvertNetworkTx(const txs::ConvertNetworkTx& tx) = 0;
  virtual Result<void> CreateChainTx(const txs::CreateChainTx& tx) = 0;
  virtual Result<void> CreateNetworkTx(const txs::CreateNetworkTx& tx) = 0;
  virtual Result<void> DisableL1ValidatorTx(const txs::DisableL1ValidatorTx& tx) = 0;
  virtual Result<void> ExportTx(const txs::ExportTx& tx) = 0;
  virtual Result<void> ImportTx(const txs::ImportTx& tx) = 0;
  virtual Result<void> IncreaseL1ValidatorBalanceTx(const txs::IncreaseL1ValidatorBalanceTx& tx) = 0;
  virtual Result<void> RegisterL1ValidatorTx(const txs::RegisterL1ValidatorTx& tx) = 0;
  virtual Result<void> RemoveChainValidatorTx(const txs::RemoveChainValidatorTx& tx) = 0;
  virtual Result<void> RewardValidatorTx(const txs::RewardValidatorTx& tx) = 0;
  virtual Result<void> SetL1ValidatorWeightTx(const txs::SetL1ValidatorWeightTx& tx) = 0;
  virtual Result<void> TransferChainOwnershipTx(const txs::TransferChainOwnershipTx& tx) = 0;
  virtual Result<void> TransformChainTx(const txs::TransformChainTx& tx) = 0;
};

}  // namespace kiv::node::vms::platformvm::txs

#endif  // KIV_NODE_VMS_PLATFORMVM_TXS_VISITOR_H_
