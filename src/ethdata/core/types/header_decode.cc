// Finding a header's layout: count the items, then try the candidate
// layouts of that count in order.
#include <initializer_list>
#include <optional>

#include "ethdata/core/types/header.h"
#include "ethdata/core/types/header_layouts.h"

namespace kiv::ethdata::core::types {
namespace {

// Decodes the whole input as the record R: it must hold exactly R's items,
// of R's kinds, and nothing may follow.
template <class R>
Result<Header> decodeAs(std::span<const uint8_t> data, RLPFormat format) {
  R rec;
  if (auto r = rlp::DecodeBytes(data, &rec); !r) return Fail(r.error());
  Header h = fromRecord(std::move(rec));
  h.SetRLPFormat(format);
  return h;
}

// The item at index i of the list that data starts with.
std::optional<rlp::Item> itemAt(std::span<const uint8_t> data, size_t i) {
  auto list = rlp::SplitList(data);
  if (!list) return std::nullopt;
  auto rest = list->content;
  for (size_t k = 0;; ++k) {
    auto it = rlp::Split(rest);
    if (!it) return std::nullopt;
    if (k == i) return *it;
    rest = it->rest;
  }
}

// Quick tests of one item that a layout needs; when one fails, so would
// decoding the whole input as that layout.
template <size_t I>
bool hashAt(std::span<const uint8_t> data) {
  auto it = itemAt(data, I);
  return it && it->kind == rlp::Kind::String && it->content.size() == 32;
}
template <size_t I>
bool uint64At(std::span<const uint8_t> data) {
  auto it = itemAt(data, I);
  return it && (it->kind == rlp::Kind::Byte || (it->kind == rlp::Kind::String && it->content.size() <= 8));
}

struct Attempt {
  Result<Header> (*decode)(std::span<const uint8_t>);
  bool (*mayFit)(std::span<const uint8_t>) = nullptr;
};

// The first attempt that succeeds, else the error of the last one. An
// attempt that cannot fit is not run, unless it is the last one (whose
// error is returned).
Result<Header> firstOf(std::span<const uint8_t> data, std::initializer_list<Attempt> attempts) {
  Result<Header> res;
  size_t left = attempts.size();
  for (const Attempt& a : attempts) {
    if (--left > 0 && a.mayFit != nullptr && !a.mayFit(data)) continue;
    res = a.decode(data);
    if (res) break;
  }
  return res;
}

Result<Header> decodeAs17extfirst(std::span<const uint8_t> d) {
  return decodeAs<hdr17extfirst>(d, RLPFormat17);
}
Result<Header> decodeAs17(std::span<const uint8_t> d) { return decodeAs<hdr17>(d, RLPFormat17); }
Result<Header> decodeAs18extfirst(std::span<const uint8_t> d) {
  return decodeAs<hdr18extfirst>(d, RLPFormat18);
}
Result<Header> decodeAs18(std::span<const uint8_t> d) { return decodeAs<hdr18>(d, RLPFormat18); }
Result<Header> decodeAs19extfirst(std::span<const uint8_t> d) {
  return decodeAs<hdr19extfirst>(d, RLPFormat19Kiv);
}
Result<Header> decodeAs19val(std::span<const uint8_t> d) {
  return decodeAs<hdr19val>(d, RLPFormat19Kiv);
}
Result<Header> decodeAs19(std::span<const uint8_t> d) { return decodeAs<hdr19>(d, RLPFormat19Ptr); }

// The 22- to 24-item layouts read the blob-gas counters as zero when they
// were left empty.
Header withBlobGas(Header h) {
  if (!h.BlobGasUsed) h.BlobGasUsed = 0;
  if (!h.ExcessBlobGas) h.ExcessBlobGas = 0;
  return h;
}

}  // namespace

Result<int> countFields(std::span<const uint8_t> data) {
  auto list = rlp::SplitList(data);
  if (!list) return Fail(list.error());
  int n = 0;
  for (auto rest = list->content; !rest.empty(); ++n) {
    auto it = rlp::SplitString(rest);
    if (!it) {
      it = rlp::SplitList(rest);
      if (!it) return Fail(it.error());
    }
    rest = it->rest;
  }
  return n;
}

Result<Header> decode15(std::span<const uint8_t> data) {
  return decodeAs<hdr15>(data, RLPFormatUnknown);
}
Result<Header> decode16(std::span<const uint8_t> data) {
  return decodeAs<hdr16>(data, RLPFormatUnknown);
}

// Item 15 is the first after the base fields.
Result<Header> decode17(std::span<const uint8_t> data) {
  return firstOf(data, {{decodeAs17extfirst, hashAt<15>}, {decodeAs17}});
}

Result<Header> decode18(std::span<const uint8_t> data) {
  return firstOf(data, {{decodeAs18extfirst, hashAt<15>}, {decodeAs18}});
}

Result<Header> decode19(std::span<const uint8_t> data) {
  return firstOf(data, {{decodeAs19extfirst, hashAt<15>}, {decodeAs19val, hashAt<16>}, {decodeAs19}});
}

Result<Header> decode20(std::span<const uint8_t> data) {
  return decodeAs<hdr20>(data, RLPFormatUnknown);
}
Result<Header> decode21(std::span<const uint8_t> data) {
  return decodeAs<hdr21>(data, RLPFormatUnknown);
}

Result<Header> decode22(std::span<const uint8_t> data) {
  auto h = decodeAs<hdr22>(data, RLPFormatUnknown);
  if (!h) return h;
  return withBlobGas(std::move(*h));
}
Result<Header> decode23(std::span<const uint8_t> data) {
  auto h = decodeAs<hdr23>(data, RLPFormatUnknown);
  if (!h) return h;
  return withBlobGas(std::move(*h));
}
Result<Header> decode24(std::span<const uint8_t> data) {
  auto h = decodeAs<hdr24>(data, RLPFormatUnknown);
  if (!h) return h;
  return withBlobGas(std::move(*h));
}

Result<Header> decode20eth(std::span<const uint8_t> data) {
  return decodeAs<hdr20eth>(data, RLPFormatUnknown);
}
Result<Header> decode21eth(std::span<const uint8_t> data) {
  return decodeAs<hdr21eth>(data, RLPFormatUnknown);
}

Result<Header> decodeExt(std::span<const uint8_t> data, int count) {
  switch (count) {
    case 17:
      return decode17(data);
    case 18:
      return decode18(data);
    case 19:
      return decode19(data);
    case 20:
      return firstOf(data, {{decode20, uint64At<19>}, {decode20eth}});
    case 21:
      return firstOf(data, {{decode21, uint64At<19>}, {decode21eth}});
    case 22:
    case 23:
    case 24: {
      // The candidates are the 22-, 23- and 24-item layouts in turn; only
      // the one of this count can fit, and the last runs for its error.
      if (count != 24) {
        auto h = count == 22 ? decode22(data) : decode23(data);
        if (h) return h;
      }
      return decode24(data);
    }
    default:
      // No layout has more than 24 items, so every candidate (24, 23 and
      // the two Ethereum layouts) would fail on the count; they are not run.
      return Fail(Errorf("unsupported field count: {}", count));
  }
}

Result<Header> DecodeHeader(std::span<const uint8_t> data) {
  auto count = countFields(data);
  if (!count) return Fail(Errorf("count fields: {}", count.error()));
  Result<Header> h;
  if (*count < 15) {
    return Fail(Errorf("unsupported field count: {}", *count));
  } else if (*count == 15) {
    h = decode15(data);
  } else if (*count == 16) {
    h = decode16(data);
  } else {
    h = decodeExt(data, *count);
  }
  if (!h) return h;
  h->rawRLP_.assign(data.begin(), data.end());
  return h;
}

}  // namespace kiv::ethdata::core::types
