/*
 * Registers the command's flags, with defaults and help texts, on the caller's FlagSet and returns
 * the pointers it hands back. The set must outlive the returned Options, since the values are read
 * through it. Nothing is parsed or checked here: "required" for --env is help text, and its
 * default is empty.
 */
#include "cmd/options.h"

#include "cmd/key.h"

namespace kiv::cmd {

Options DefineFlags(flags::FlagSet& fs) {
  // Value-initialised, so a field without a matching line below is null rather than garbage.
  Options o{};
  o.uri = fs.String("uri", "", "kivd API URI (e.g. https://kivd.example.com:9650)");
  o.env = fs.String("env", "", "network env: mainnet|testnet|devnet (required)");
  o.hrp = fs.String("hrp", "", "P-chain bech32 HRP (auto-resolved from --env if empty)");
  o.mnemonic_file = fs.String(
      "mnemonic-file", "",
      "path to a file whose contents are the BIP-39 mnemonic (alternative to KIV_MNEMONIC env or KMS)");
  o.vm_id = fs.String("vm-id", kDefaultVMID, "EVM plugin VM ID present in kivd's --plugin-dir");
  o.output = fs.String("output", "/dev/stdout", "result JSON output path");
  o.apply_aliases = fs.String(
      "apply-aliases", "",
      "if set, write a kubectl-ready JSON patch for the chain-aliases ConfigMap to this path");
  o.home = fs.String("home", "",
                     "override $HOME for the brand-genesis path template (empty = use real $HOME)");
  o.force_new = fs.Bool(
      "force-new", false,
      "ignore pre-existing chains with the same brand name on P-chain; always issue a fresh CreateChainTx");
  // The default follows defaultStakingPath, but the help text spells out 5 and must be changed
  // along with it.
  o.index = fs.Uint64("index", defaultStakingPath.index,
                      "BIP-44 leaf index at m/44'/9000'/0'/0/<index> (default 5: first allocation "
                      "slot not bonded to initial validator stake)");
  o.brands = fs.String("brands", "",
                       "comma-separated subset of brands to process in list order (empty = all "
                       "five). E.g. --brands=tirva,wyt");
  return o;
}

}  // namespace kiv::cmd
