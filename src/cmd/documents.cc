/*
 * Builds two JSON documents, the result and the aliases patch, and puts them where the caller
 * asked. MarshalResult and AliasesPatch make the whole text in memory before the first byte is
 * written. The result file then goes through a temporary name and a rename, while the patch is
 * written straight to its path. Success is logged only after the file step has succeeded.
 */
#include "cmd/documents.h"

#include <fmt/format.h>

#include <cerrno>

#include "cmd/fileio.h"
#include "cmd/log.h"
#include "jsonwriter/writer.h"

namespace kiv::cmd {

std::string FormatRFC3339(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken before this, so the divisions work on a positive offset: -18000 gives '-', 5
  // and 0, printed as -05:00.
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

std::string MarshalResult(const result& r) {
  jsonwriter::Writer w;
  w.BeginObject()
      .Key("env").String(r.Env)
      .Key("uri").String(r.URI)
      .Key("controlKey").String(r.ControlKey)
      .Key("vmId").String(r.VMID)
      .Key("generatedAt").String(r.GeneratedAt)
      .Key("chains").BeginObject();
  for (const auto& [brand, row] : r.Chains) {
    w.Key(brand).BeginObject()
        .Key("networkId").String(row.NetworkID)
        .Key("chainId").String(row.ChainID)
        .Key("reused").Bool(row.Reused)
        .EndObject();
  }
  w.EndObject().EndObject();
  return jsonwriter::Indent(w.Text(), "", "  ");
}

Result<void> WriteResult(const result& r, const std::string& output, std::FILE* out) {
  std::string text = MarshalResult(r);
  if (output == "/dev/stdout") {
    text.push_back('\n');
    // A failed write is reported, not lost: a caller piping the document on
    // must not take a truncated one for a success.
    errno = 0;
    // A short text may sit in the stdio buffer until the flush, so a full device can show up in
    // either call and both must succeed.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      return Fail(Errorf("write output: {}", PathError("write", output, errno != 0 ? errno : EIO)));
    }
    return {};
  }
  // The temporary file is beside the target, so the rename stays within one directory and a reader
  // of the target sees the old or the new document, not half of one.
  const std::string tmp = output + ".tmp";
  if (auto w = WriteNewFile(tmp, text, /*sync=*/true); !w) {
    return Fail(Errorf("write output: {}", w.error()));
  }
  if (auto m = Rename(tmp, output); !m) return Fail(Errorf("rename output: {}", m.error()));
  Logf("wrote {}", output);
  return {};
}

std::string AliasesPatch(const std::vector<brandSpec>& brands,
                         const std::map<std::string, chainRow>& chains) {
  std::map<std::string, std::string> inner;  // chain ID -> brand, byte order
  for (const brandSpec& b : brands) {
    auto it = chains.find(b.brand);
    if (it == chains.end() || it->second.ChainID.empty()) continue;
    // Brands that share a chain ID share this key, and the later one in `brands` stays.
    inner[it->second.ChainID] = b.brand;
  }
  jsonwriter::Writer iw;
  iw.BeginObject();
  for (const auto& [chain, brand] : inner) iw.Key(chain).BeginArray().String(brand).EndArray();
  iw.EndObject();
  // The prefix goes on the lines after the first, so keys sit at 4 + 2 = 6 spaces and the closing
  // brace at 4.
  std::string inner_text = jsonwriter::Indent(iw.Text(), "    ", "  ") + "\n";

  jsonwriter::Writer ow;
  // The inner document is a string value here, so its quotes and newlines are escaped.
  ow.BeginObject().Key("data").BeginObject().Key("aliases.json").String(inner_text).EndObject().EndObject();
  return jsonwriter::Indent(ow.Text(), "", "  ") + "\n";
}

Result<void> writeAliasesPatch(const std::string& path, std::string_view env,
                               const std::vector<brandSpec>& brands,
                               const std::map<std::string, chainRow>& chains) {
  if (auto w = WriteFile(path, AliasesPatch(brands, chains), /*sync=*/false); !w) {
    return Fail(Errorf("write aliases patch: {}", w.error()));
  }
  Logf("wrote aliases patch {}", path);
  Logf("APPLY: kubectl --context kiv-prod-k8s -n kiv-{} patch cm chain-aliases --type merge --patch-file {}",
       env, path);
  return {};
}

}  // namespace kiv::cmd
