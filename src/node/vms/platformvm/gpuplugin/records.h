/* Records exchanged with a GPU plugin. Their field layouts belong to the
   plugin's own header; the program only fixes their sizes, which the start-up
   layout check compares with the plugin's. */
#ifndef KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_RECORDS_H_
#define KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_RECORDS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PVMValidatorSlot { uint64_t words[22]; } PVMValidatorSlot;
typedef struct PVMStakeRecord { uint64_t words[8]; } PVMStakeRecord;
typedef struct PVMSlashEvidence { uint64_t words[10]; } PVMSlashEvidence;
typedef struct PVMEpochState { uint64_t words[20]; } PVMEpochState;
typedef struct PVMRoundDescriptor { uint64_t words[12]; } PVMRoundDescriptor;
typedef struct PVMValidatorOp { uint64_t words[22]; } PVMValidatorOp;
typedef struct PVMStakeOp { uint64_t words[8]; } PVMStakeOp;
typedef struct PVMTransitionResult { uint64_t words[24]; } PVMTransitionResult;

/* Validator operations. */
enum { PVMVOpAdd = 0, PVMVOpRemove = 1, PVMVOpUpdateWeight = 2, PVMVOpJail = 3,
       PVMVOpUnjail = 4, PVMVOpRotateKeys = 5 };
/* Stake operations. */
enum { PVMSOpBond = 0, PVMSOpUnbond = 1, PVMSOpDelegate = 2, PVMSOpRedelegate = 3,
       PVMSOpReward = 4, PVMSOpCommission = 5 };
/* Slash evidence kinds. */
enum { PVMEvEquivocation = 0, PVMEvDowntime = 1, PVMEvInvalidVote = 2 };
/* Modes. */
enum { PVMModeValidator = 0, PVMModeStake = 1, PVMModeSlashing = 2, PVMModeEpoch = 3,
       PVMModeFullRound = 4 };
/* Validator status bits. */
enum { PVMStatusActive = 1, PVMStatusJailed = 2, PVMStatusTombstoned = 4,
       PVMStatusPendingAdd = 8, PVMStatusPendingDrop = 16 };
/* Stake statuses. */
enum { PVMStakeStatusActive = 1, PVMStakeStatusUnbonding = 2, PVMStakeStatusRetired = 3 };

#ifdef __cplusplus
}
#endif

#endif /* KIV_NODE_VMS_PLATFORMVM_GPUPLUGIN_RECORDS_H_ */
