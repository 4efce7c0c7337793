/*
 * Converts the platform API's request and reply records to and from JSON. Readers name their
 * record type, then pass ReadMembers a table tying each member name to the field it fills, with a
 * custom reader where a plain field is not enough. ParseRFC3339 supplies the one for timestamps,
 * checking the text strictly and returning a UTC time point.
 */
#include "node/vms/platformvm/api.h"

#include <limits>

#include "rpc/json.h"
#include "strconv/quote.h"

namespace kiv::node::vms::platformvm {
namespace {

using rpc::Custom;
using rpc::Field;
using rpc::ReadMembers;

std::string EncodingJSON(formatting::Encoding e) { return std::string(formatting::String(e)); }

}  // namespace

ordered_json Index::ToJSON() const { return {{"address", address}, {"utxo", utxo}}; }

Result<void> Index::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "Index");
  return ReadMembers(j, Field("address", address), Field("utxo", utxo));
}

ordered_json GetUTXOsArgs::ToJSON() const {
  ordered_json o;
  o["addresses"] = addresses;
  o["sourceChain"] = sourceChain;
  // Sent as a quoted decimal, so a limit of 1024 goes out as "1024".
  o["limit"] = std::to_string(limit.value);
  o["startIndex"] = startIndex.ToJSON();
  o["encoding"] = EncodingJSON(encoding);
  return o;
}

Result<void> GetUTXOsReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetUTXOsReply");
  return ReadMembers(j, Field("numFetched", numFetched), Field("utxos", utxos), Field("endIndex", endIndex),
                     Field("encoding", encoding));
}

Result<void> GetStakingAssetIDResponse::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetStakingAssetIDResponse");
  return ReadMembers(j, Field("assetID", assetID));
}

ordered_json FormattedTx::ToJSON() const {
  return {{"tx", tx}, {"encoding", EncodingJSON(encoding)}};
}

Result<void> FormattedTx::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "FormattedTx");
  return ReadMembers(j, Field("tx", tx), Field("encoding", encoding));
}

Result<void> JSONTxID::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "JSONTxID");
  return ReadMembers(j, Field("txID", txID));
}

ordered_json GetTxStatusResponse::ToJSON() const {
  ordered_json o;
  o["status"] = std::string(String(status));
  // An empty reason is left out of the object instead of being written as "".
  if (!reason.empty()) o["reason"] = reason;
  return o;
}

Result<void> GetTxStatusResponse::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetTxStatusResponse");
  // "unknown status" is the whole text of a status the table lacks.
  return ReadMembers(j, Custom("status", [&](const Value& v) { return StatusFromJSON(status, v); }),
                     Field("reason", reason));
}

Result<void> GetFeeStateReply::FromJSON(const Value& j) {
  KIV_RPC_BEGIN_RECORD(j, "GetFeeStateReply");
  // The state reads the same object as the members below, so its members sit beside price and
  // timestamp and not in a nested object.
  KIV_RPC_TRY(state.FromJSON(j));
  auto readTime = [&](const Value& v) -> Result<void> {
    // The kind is checked first so that Str is called only on a string, and the error names the
    // member.
    if (!v.is_string()) return Fail(Errorf("{} (member timestamp)", rpc::TypeMismatch(v, "time")));
    auto t = ParseRFC3339(v.Str());
    if (!t) return Fail(Errorf("{} (member timestamp)", t.error()));
    time = *t;
    return {};
  };
  return ReadMembers(j, Field("price", price), Custom("timestamp", readTime));
}

// Walks the text once with the cursor i: date, time, optional fraction, then a required zone. For
// example, 2024-01-02T03:04:05.5+01:00 gives 500000000 nanoseconds and an offset of 60 minutes,
// which is 02:04:05.5 UTC. Bad syntax and impossible values get different messages.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Errorf("parsing time {} as RFC 3339: invalid format", strconv::Quote(s))); };
  size_t i = 0;
  // Reads exactly n digits and moves the cursor only on success. The width is fixed, so a month
  // written as 1 is refused.
  auto digits = [&](size_t n, int& out) -> bool {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  // A lowercase t is accepted as the date separator; other literals must match exactly.
  auto lit = [&](char c) -> bool {
    if (i < s.size() && (s[i] == c || (c == 'T' && s[i] == 't'))) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, sec;
  if (!digits(4, y) || !lit('-') || !digits(2, mo) || !lit('-') || !digits(2, d) || !lit('T') ||
      !digits(2, h) || !lit(':') || !digits(2, mi) || !lit(':') || !digits(2, sec)) {
    return bad();
  }
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are consumed but dropped, which truncates to whole nanoseconds and
      // keeps the sum from overflowing.
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return bad();
    // Scales a short fraction up to nanoseconds: .5 has n = 1, so 5 is multiplied by ten eight
    // times to give 500000000.
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }
  int offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return bad();
    offset_min = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  // Anything left after the zone, even a space, makes the text invalid.
  if (i != s.size()) return bad();
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 30 February is refused here. A seconds value of
  // 60, as in a leap second, is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) {
    return Fail(Errorf("parsing time {}: value out of range", strconv::Quote(s)));
  }
  // The offset is subtracted because a +01:00 clock runs ahead of UTC. Widening the day count
  // first keeps the multiplication by 86400 in 64 bits.
  int64_t secs = int64_t{sys_days(ymd).time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 +
                 sec - int64_t{offset_min} * 60;
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // The limit is 9223372035 seconds, one below the largest whole second, which leaves room for a
  // fraction of up to 999999999 nanoseconds. A year such as 9999 passes the syntax but is refused
  // here, before the conversion could overflow.
  if (secs > limit || secs < -limit) {
    return Fail(Errorf("parsing time {}: value out of range", strconv::Quote(s)));
  }
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace kiv::node::vms::platformvm
