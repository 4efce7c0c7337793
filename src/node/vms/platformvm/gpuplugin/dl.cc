/*
 * Gives C linkage to the dynamic loader and to typed calls into the library it opens. The kiv_pvm
 * functions open the library, look up symbols, report loader errors and close it; the call_pvm
 * functions take an address found that way and call it. The order is open, look up, call, close,
 * and addresses from a handle must not be used once the library is unloaded. The caller has to
 * rule out a null address before a call.
 */
#include "node/vms/platformvm/gpuplugin/dl.h"

#include <dlfcn.h>

extern "C" {

// RTLD_NOW makes an unresolved function fail here and not in the middle of a later call;
// RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded afterwards.
void* kiv_pvm_dlopen(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* kiv_pvm_dlsym(void* handle, const char* sym) { return dlsym(handle, sym); }
// Reading the message also clears it, so a second call in a row returns null.
const char* kiv_pvm_dlerror(void) { return dlerror(); }
void kiv_pvm_dlclose(void* handle) { dlclose(handle); }

int32_t call_pvm_validator_set(void* fn, const PVMRoundDescriptor* desc, const PVMValidatorOp* ops,
                               PVMValidatorSlot* validators, uint32_t* applied_out,
                               uint32_t validator_count) {
  using Fn = int32_t (*)(const PVMRoundDescriptor*, const PVMValidatorOp*, PVMValidatorSlot*,
                         uint32_t*, uint32_t, void*);
  // The cast can't be checked: Fn must match the symbol's real parameters exactly, or the behavior
  // is undefined. The last pointer parameter isn't offered to callers and is passed as null.
  return reinterpret_cast<Fn>(fn)(desc, ops, validators, applied_out, validator_count, nullptr);
}

int32_t call_pvm_stake(void* fn, const PVMRoundDescriptor* desc, const PVMStakeOp* ops,
                       PVMValidatorSlot* validators, PVMStakeRecord* stake, uint32_t* applied_out,
                       uint32_t validator_count, uint32_t stake_count) {
  using Fn = int32_t (*)(const PVMRoundDescriptor*, const PVMStakeOp*, PVMValidatorSlot*,
                         PVMStakeRecord*, uint32_t*, uint32_t, uint32_t, void*);
  return reinterpret_cast<Fn>(fn)(desc, ops, validators, stake, applied_out, validator_count,
                                  stake_count, nullptr);
}

int32_t call_pvm_slashing(void* fn, const PVMRoundDescriptor* desc,
                          const PVMSlashEvidence* evidence, PVMValidatorSlot* validators,
                          PVMSlashEvidence* slashing, uint32_t* applied_out,
                          uint64_t* total_lo_out, uint64_t* total_hi_out,
                          uint32_t validator_count, uint32_t slashing_count) {
  using Fn = int32_t (*)(const PVMRoundDescriptor*, const PVMSlashEvidence*, PVMValidatorSlot*,
                         PVMSlashEvidence*, uint32_t*, uint64_t*, uint64_t*, uint32_t, uint32_t,
                         void*);
  return reinterpret_cast<Fn>(fn)(desc, evidence, validators, slashing, applied_out, total_lo_out,
                                  total_hi_out, validator_count, slashing_count, nullptr);
}

int32_t call_pvm_epoch(void* fn, const PVMRoundDescriptor* desc, PVMValidatorSlot* validators,
                       PVMStakeRecord* stake, PVMSlashEvidence* slashing, PVMEpochState* epoch,
                       PVMTransitionResult* result, uint32_t validator_count,
                       uint32_t stake_count, uint32_t slashing_count, void* leaf_scratch) {
  using Fn = int32_t (*)(const PVMRoundDescriptor*, PVMValidatorSlot*, PVMStakeRecord*,
                         PVMSlashEvidence*, PVMEpochState*, PVMTransitionResult*, uint32_t,
                         uint32_t, uint32_t, void*, void*);
  // leaf_scratch goes through as the next-to-last argument; the null after it fills the same
  // closing parameter as in the other calls.
  return reinterpret_cast<Fn>(fn)(desc, validators, stake, slashing, epoch, result,
                                  validator_count, stake_count, slashing_count, leaf_scratch,
                                  nullptr);
}

}  // extern "C"
