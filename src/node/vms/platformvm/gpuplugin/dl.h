/* Thin wrappers over the system's dynamic loader, used by the GPU plugin
   loader and by the calls into a loaded plugin. */
#ifndef KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_DL_H_
#define KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_DL_H_

#include <stdint.h>

#include "node/vms/platformvm/gpuplugin/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* RTLD_NOW | RTLD_LOCAL: every symbol is resolved at once, and none leaks
   into the global name space. Null on failure. */
void* kiv_pvm_dlopen(const char* path);
void* kiv_pvm_dlsym(void* handle, const char* sym);
/* The pending error text, or null; reading it clears it. */
const char* kiv_pvm_dlerror(void);
void kiv_pvm_dlclose(void* handle);

/* Trampolines into the plugin's entry points: the entry point's address comes
   first, the arguments follow in order, and a final null is appended. The
   status comes back unchanged. */
int32_t call_pvm_validator_set(void* fn, const PVMRoundDescriptor* desc, const PVMValidatorOp* ops,
                               PVMValidatorSlot* validators, uint32_t* applied_out,
                               uint32_t validator_count);
int32_t call_pvm_stake(void* fn, const PVMRoundDescriptor* desc, const PVMStakeOp* ops,
                       PVMValidatorSlot* validators, PVMStakeRecord* stake, uint32_t* applied_out,
                       uint32_t validator_count, uint32_t stake_count);
int32_t call_pvm_slashing(void* fn, const PVMRoundDescriptor* desc,
                          const PVMSlashEvidence* evidence, PVMValidatorSlot* validators,
                          PVMSlashEvidence* slashing, uint32_t* applied_out,
                          uint64_t* total_lo_out, uint64_t* total_hi_out,
                          uint32_t validator_count, uint32_t slashing_count);
int32_t call_pvm_epoch(void* fn, const PVMRoundDescriptor* desc, PVMValidatorSlot* validators,
                       PVMStakeRecord* stake, PVMSlashEvidence* slashing, PVMEpochState* epoch,
                       PVMTransitionResult* result, uint32_t validator_count,
                       uint32_t stake_count, uint32_t slashing_count, void* leaf_scratch);

#ifdef __cplusplus
}
#endif

#endif /* KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_DL_H_ */
