// Where the operator's mnemonic comes from: the mnemonic file, else
// KIV_MNEMONIC, else the key-management service when both KMS_ENDPOINT and
// KMS_TOKEN are set. The first source that applies decides; a bad mnemonic
// from it is an error, never a reason to try the next one.
#ifndef KIV_CMD_MNEMONIC_H_
#define KIV_CMD_MNEMONIC_H_

#include <string>
#include <string_view>

#include "cmd/secret.h"
#include "errors/error.h"

namespace kiv::cmd {

inline constexpr Sentinel errKMSEmptyMnemonic{"kms returned an empty mnemonic"};

struct LoadedMnemonic {
  SecretString mnemonic;  // trimmed
  std::string source;     // for the log line: "file <path>", "env KIV_MNEMONIC", "KMS ..."
};

using MnemonicCheck = bool (*)(std::string_view mnemonic);

// `valid` decides whether a trimmed text is a usable mnemonic.
Result<LoadedMnemonic> loadMnemonic(std::string_view mnemonic_file, std::string_view env,
                                    MnemonicCheck valid);

// One GET of the mnemonic secret with the bearer token; 20 s in all,
// redirects not followed. KMS_ENV (default "default") is the query.
Result<SecretString> fetchKMSMnemonic(std::string_view endpoint, std::string_view token,
                                      std::string_view org, std::string_view env);

// The request URL of fetchKMSMnemonic.
std::string KMSURL(std::string_view endpoint, std::string_view org, std::string_view env,
                   std::string_view kms_env);

}  // namespace kiv::cmd

#endif  // KIV_CMD_MNEMONIC_H_
