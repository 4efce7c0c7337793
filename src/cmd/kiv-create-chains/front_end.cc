/*
 * Turns the command line into checked inputs and passes them to run::Run once. Later steps use
 * earlier results: the brand subset decides which genesis files are read, and the prefix goes into
 * the control key's text. A step that fails ends the process through Fatal, so a return from here
 * means success, a help request or a bad command line. The mnemonic lives in an inner block, and
 * only the derived key and its address text leave it.
 */
#include "cmd/kiv-create-chains/front_end.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "cmd/inputs.h"
#include "cmd/key.h"
#include "cmd/log.h"
#include "cmd/mnemonic.h"
#include "cmd/options.h"
#include "cmd/outputs.h"
#include "cmd/run/run.h"
#include "cmd/text.h"
#include "flags/flags.h"

namespace kiv::cmd {
namespace {

// For errors whose text is already the complete fatal message; others get a prefix at the call.
// Fatal does not return, so the dereference is reached only with a value.
template <class T>
T OrFatal(Result<T> r) {
  if (!r) Fatal(r.error().message());
  return std::move(*r);
}

void PrintUsage(const flags::FlagSet& fs) {
  std::string usage = fs.Usage();
  std::fwrite(usage.data(), 1, usage.size(), stderr);
}

}  // namespace

int Main(std::span<const std::string> args) {
  flags::FlagSet fs(args.empty() ? std::string("kiv-create-chains") : args[0]);
  Options opt = DefineFlags(fs);
  // Skips the program name. The empty case is tested first because subspan(1) of an empty span is
  // undefined.
  auto parsed = fs.Parse(args.empty() ? args : args.subspan(1));
  if (!parsed) {
    if (Is(parsed.error(), flags::ErrHelp)) {
      PrintUsage(fs);
      return 0;
    }
    std::string line(parsed.error().message());
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    PrintUsage(fs);
    return 2;
  }

  // Kept as typed: the prefix lookup ignores letter case, but the genesis paths and the key
  // service's URL use this exact spelling.
  const std::string& env = *opt.env;
  if (opt.uri->empty() || env.empty()) Fatal("--uri and --env are required (try --help)");

  std::vector<brandSpec> brands = OrFatal(SelectBrands(*opt.brands));
  // A blank value selects the whole table and logs nothing.
  if (std::string_view subset = TrimSpace(*opt.brands); !subset.empty()) {
    Logf("brand subset: {}", subset);
  }

  const std::string hrp = OrFatal(ResolveHRP(*opt.hrp, env));
  const ids::ID vm_id = OrFatal(ParseVMID(*opt.vm_id));

  std::string control_key;
  // Optional because the key is made inside the block below but must outlive the mnemonic there.
  std::optional<crypto::secp256k1::PrivateKey> funding_key;
  {
    auto loaded = loadMnemonic(*opt.mnemonic_file, env, ValidMnemonic);
    if (!loaded) Fatal(fmt::format("load mnemonic: {}", loaded.error().message()));
    // Logs the source and the word count, not the words themselves.
    Logf("[{}] loaded mnemonic from {} ({} words)", env, loaded->source,
         countWords(loaded->mnemonic.view()));

    stakingPath path = defaultStakingPath;
    // The conversion wraps modulo 2^32, so 4294967301 would become 5. The log line below prints
    // the converted index, the one used for the key.
    path.index = static_cast<uint32_t>(*opt.index);  // the low 32 bits
    auto key = deriveStakingKey(loaded->mnemonic.view(), path);
    if (!key) Fatal(fmt::format("derive funding key: {}", key.error().message()));
    ids::ShortID addr = key->Address();
    control_key = formatPAddr(hrp, addr.span());
    funding_key = std::move(*key);
    Logf("[{}] funding key m/44'/9000'/0'/0/{} -> {}", env, path.index, control_key);
  }  // the mnemonic is wiped here

  const std::string home = OrFatal(HomeDir(*opt.home));
  std::vector<loadedSpec> genesis = OrFatal(LoadGenesis(brands, home, env));
  if (auto out = CheckOutputs(*opt.output, *opt.apply_aliases); !out) Fatal(out.error().message());

  // Everything above is checked before anything is sent to the node.
  auto ran = run::Run(run::Inputs{.Env = env,
                                  .URI = *opt.uri,
                                  .ControlKey = control_key,
                                  .VMID = vm_id,
                                  .Output = *opt.output,
                                  .ApplyAliases = *opt.apply_aliases,
                                  .ForceNew = *opt.force_new,
                                  .Key = std::move(*funding_key),
                                  .Brands = brands,
                                  .Genesis = std::move(genesis)});
  if (!ran) Fatal(ran.error().message());
  return 0;
}

}  // namespace kiv::cmd
