/*
 * Builds the store's options in two layers: setTunedOptions writes fixed values, and applyConfig
 * then puts the usable fields of a decoded JSON configuration over them. The order matters,
 * because setTunedOptions assigns unconditionally and would wipe out anything applied earlier.
 * decodeConfig checks JSON types and number ranges only, while applyConfig decides which values
 * count. A Config does not record which keys were present, so an absent key and an explicit zero,
 * false or empty string have the same effect.
 */
#include "database/qebdb/config.h"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "jsonreader/reader.h"

namespace kiv::database::qebdb {
namespace {

using jsonreader::Kind;
using jsonreader::Value;

// A key in the folded form that case-insensitive matching compares: ASCII
// letters in lower case, and the two non-ASCII letters that fold to ASCII
// ones (the long s and the Kelvin sign) as those.
std::string foldKey(std::string_view name) {
  // For example, "MemTableSize" becomes "memtablesize", the spelling readMember compares with.
  // Other bytes are copied unchanged.
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (name.substr(i).starts_with("\xC5\xBF")) {
      out.push_back('s');
      // The loop's own step passes the first byte of the two-byte letter and this one the second;
      // the three-byte letter below needs two extra steps for the same reason.
      i += 1;
    } else if (name.substr(i).starts_with("\xE2\x84\xAA")) {
      out.push_back('k');
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Error typeError(std::string_view field, const Value& v, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into config field {} of type {}", v.TypeName(), field, want);
}

Result<void> readBool(std::string_view field, const Value& v, bool& out) {
  if (!v.is_bool()) return Fail(typeError(field, v, "bool"));
  out = v.Bool();
  return {};
}

// Parses the number's own text straight into T, so T sets the accepted range and large 64-bit
// values are not rounded through a double. The `want` text only names the type in the error
// message; it has no part in the check.
template <class T>
Result<void> readInt(std::string_view field, const Value& v, T& out, std::string_view want) {
  if (!v.is_number()) return Fail(typeError(field, v, want));
  const std::string_view raw = v.raw();
  T n{};
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  // Both tests are needed. A value outside T, such as 4294967296 for uint32_t, sets ec, as does a
  // minus sign for an unsigned T. For 1.5 or 1e3 the parse succeeds with 1 but stops early, and
  // only the end pointer shows that text is left over.
  if (ec != std::errc() || end != raw.data() + raw.size()) {
    return Fail(Errorf("json: cannot unmarshal number {} into config field {} of type {}", raw, field, want));
  }
  out = n;
  return {};
}

// Unlike readInt, this accepts fractions and exponents, so 1e-2 gives 0.01; a number too large for
// a double, such as 1e400, fails.
Result<void> readFloat(std::string_view field, const Value& v, double& out) {
  if (!v.is_number()) return Fail(typeError(field, v, "float64"));
  const std::string_view raw = v.raw();
  double d = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec != std::errc() || end != raw.data() + raw.size()) {
    return Fail(Errorf("json: cannot unmarshal number {} into config field {} of type float64", raw, field));
  }
  out = d;
  return {};
}

// Takes the string whatever it says; an unknown compression name is not an error here and has no
// effect in applyConfig.
Result<void> readString(std::string_view field, const Value& v, std::string& out) {
  if (!v.is_string()) return Fail(typeError(field, v, "string"));
  out = v.Str();
  return {};
}

// One member into its field; keys of no field are skipped.
Result<void> readMember(std::string_view key, const Value& v, Config& c) {
  // Comes before the type checks, which would refuse null for every field.
  if (v.is_null()) return {};
  // The literals below must be in lower case, or no folded key can equal them. The mixed-case
  // names passed on serve the error messages only.
  const std::string k = foldKey(key);
  if (k == "syncwrites") return readBool("syncWrites", v, c.SyncWrites);
  if (k == "numcompactors") return readInt("numCompactors", v, c.NumCompactors, "int");
  if (k == "nummemtables") return readInt("numMemtables", v, c.NumMemtables, "int");
  if (k == "memtablesize") return readInt("memTableSize", v, c.MemTableSize, "int64");
  if (k == "valuelogfilesize") return readInt("valueLogFileSize", v, c.ValueLogFileSize, "int64");
  if (k == "valuelogmaxentries") return readInt("valueLogMaxEntries", v, c.ValueLogMaxEntries, "uint32");
  if (k == "blockcachesize") return readInt("blockCacheSize", v, c.BlockCacheSize, "int64");
  if (k == "indexcachesize") return readInt("indexCacheSize", v, c.IndexCacheSize, "int64");
  if (k == "bloomfalsepositive") return readFloat("bloomFalsePositive", v, c.BloomFalsePositive);
  if (k == "valuethreshold") return readInt("valueThreshold", v, c.ValueThreshold, "int");
  if (k == "compression") return readString("compression", v, c.Compression);
  if (k == "zstdcompressionlevel") return readInt("zstdCompressionLevel", v, c.ZSTDCompressionLevel, "int");
  return {};
}

}  // namespace

Result<Config> decodeConfig(std::string_view json) {
  auto doc = jsonreader::ParseDocument(json);
  if (!doc) return Fail(doc.error());
  Config c;
  // A null document gives a Config of defaults, which applyConfig turns into no change at all.
  if (doc->is_null()) return c;
  if (!doc->is_object()) {
    return Fail(Errorf("json: cannot unmarshal {} into the configuration record", doc->TypeName()));
  }
  // Members are written into c as they come, so a later duplicate replaces an earlier one. When
  // readMember fails, c is dropped together with the fields already set.
  if (auto r = doc->Members([&](std::string_view key, const Value& v) { return readMember(key, v, c); }); !r) {
    return Fail(r.error());
  }
  return c;
}

void applyConfig(const Config& cfg, ::kiv::qebdb::Options& opt) {
  // Can only switch syncing on: false looks the same as an absent key and leaves the option as it
  // was.
  if (cfg.SyncWrites) opt.SyncWrites = true;
  if (cfg.NumCompactors > 0) opt.NumCompactors = cfg.NumCompactors;
  if (cfg.NumMemtables > 0) opt.NumMemtables = cfg.NumMemtables;
  if (cfg.MemTableSize > 0) opt.MemTableSize = cfg.MemTableSize;
  if (cfg.ValueLogFileSize > 0) opt.ValueLogFileSize = cfg.ValueLogFileSize;
  // The field is unsigned, so zero is the one value to leave out.
  if (cfg.ValueLogMaxEntries != 0) opt.ValueLogMaxEntries = cfg.ValueLogMaxEntries;
  if (cfg.BlockCacheSize > 0) opt.BlockCacheSize = cfg.BlockCacheSize;
  if (cfg.IndexCacheSize > 0) opt.IndexCacheSize = cfg.IndexCacheSize;
  if (cfg.BloomFalsePositive > 0.0) opt.BloomFalsePositive = cfg.BloomFalsePositive;
  if (cfg.ValueThreshold > 0) opt.ValueThreshold = cfg.ValueThreshold;
  // The value is compared exactly, unlike the keys: "ZSTD", "lz4" or an empty string matches none
  // of the three and keeps the option's present number.
  if (cfg.Compression == "none") opt.Compression = 0;
  if (cfg.Compression == "snappy") opt.Compression = 1;
  if (cfg.Compression == "zstd") opt.Compression = 2;
  if (cfg.ZSTDCompressionLevel > 0) opt.ZSTDCompressionLevel = cfg.ZSTDCompressionLevel;
}

// Options not named here keep what opt already holds, so callers start from the store's defaults.
void setTunedOptions(::kiv::qebdb::Options& opt) {
  opt.SyncWrites = true;
  opt.NumCompactors = 4;
  opt.NumLevelZeroTables = 10;
  opt.NumMemtables = 5;
  opt.NumLevelZeroTablesStall = 15;
  // The shift is done in 64 bits and gives 1073741824; the sizes below shift plain ints, whose
  // results, up to 268435456, fit.
  opt.ValueLogFileSize = int64_t{1} << 30;
  opt.ValueLogMaxEntries = 1000000;
  opt.BlockCacheSize = 256 << 20;
  opt.IndexCacheSize = 100 << 20;
  opt.BloomFalsePositive = 0.01;
  opt.BlockSize = 4096;
  opt.DetectConflicts = false;
  opt.MemTableSize = 64 << 20;
  opt.BaseTableSize = 64 << 20;
  opt.BaseLevelSize = 256 << 20;
  opt.LevelSizeMultiplier = 10;
  opt.TableSizeMultiplier = 2;
  opt.MaxLevels = 7;
  opt.ValueThreshold = 256;
  opt.NumVersionsToKeep = 1;
  opt.CompactL0OnClose = true;
  // The same number that applyConfig writes for "snappy".
  opt.Compression = 1;
  opt.ZSTDCompressionLevel = 1;
}

}  // namespace kiv::database::qebdb
