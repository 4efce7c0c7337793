#include "ethdata/rlp/decode.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "ethdata/rlp/typecache.h"

namespace kiv::ethdata::rlp {

// The stream internals the decoders need.
struct StreamAccess {
  static void consumeHead(Stream& s) { s.kind_ = -1; }
  static uint8_t byteval(const Stream& s) { return s.byteval_; }
  static Result<void> readFull(Stream& s, std::span<uint8_t> b) { return s.readFull(b); }
  static Result<void> bytesInto(Stream& s, std::vector<uint8_t>& out) { return s.bytesInto(out); }
};

Result<void> Stream::Decode(void* target, const Type& t) {
  if (target == nullptr) return Fail(errDecodeIntoNil);
  const typeinfo& ti = info(t);
  auto r = runDecoder(ti, *this, target);
  if (!r && decodeErrorContextSize(r.error()) > 0) {
    return Fail(addErrorContext(r.error(), detail::Cat(detail::Cat("(", t.name), ")")));
  }
  return r;
}

Result<void> DecodeBytes(std::span<const uint8_t> b, void* target, const Type& t) {
  BytesReader r(b);
  auto s = GetStream();
  s->Reset(r, b.size());
  auto res = s->Decode(target, t);
  if (res && !r.rest().empty()) res = Fail(ErrMoreThanOneValue);
  PutStream(std::move(s));
  return res;
}

Result<void> Decode(Reader& r, void* target, const Type& t) {
  auto s = GetStream();
  s->Reset(r, 0);
  auto res = s->Decode(target, t);
  PutStream(std::move(s));
  return res;
}

namespace {

Error wrap(const Error& e, const Type& t) { return wrapStreamError(e, t.name); }

void storeUint(void* p, int bits, uint64_t v) {
  switch (bits) {
    case 8:
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
      break;
    case 16: {
      auto x = static_cast<uint16_t>(v);
      std::memcpy(p, &x, sizeof(x));
      break;
    }
    case 32: {
      auto x = static_cast<uint32_t>(v);
      std::memcpy(p, &x, sizeof(x));
      break;
    }
    default:
      std::memcpy(p, &v, sizeof(v));
  }
}

Result<void> decodeRawValue(Stream& s, void* v) {
  auto raw = s.Raw();
  if (!raw) return Fail(raw.error());
  static_cast<RawValue*>(v)->assign(raw->begin(), raw->end());
  return {};
}

Result<void> decodeBigIntAt(Stream& s, mpz_class& dst) {
  if (auto r = s.decodeBigInt(dst); !r) return Fail(wrapStreamError(r.error(), "*big.Int"));
  return {};
}

Result<void> decodeUint256At(Stream& s, math::uint256::Int& dst) {
  if (auto r = s.ReadUint256(dst); !r) return Fail(wrapStreamError(r.error(), "*uint256.Int"));
  return {};
}

// The present target of a pointer, made zero when it was absent. Big and
// 256-bit integers stay present even when reading then fails.
template <class T>
T& presentTarget(const Type& t, void* v) {
  void* p = t.deref(v);
  if (p == nullptr) p = t.emplace(v);
  return *static_cast<T*>(p);
}

Result<void> decodeByteArray(Stream& s, void* v, const Type& t) {
  auto k = s.Kind();
  if (!k) return Fail(k.error());
  size_t n = t.len;
  auto* b = static_cast<uint8_t*>(t.at(v, 0));
  switch (k->kind) {
    case Kind::Byte:
      if (n == 0) return Fail(newDecodeError("input string too long", t.name));
      if (n > 1) return Fail(newDecodeError("input string too short", t.name));
      b[0] = StreamAccess::byteval(s);
      StreamAccess::consumeHead(s);
      return {};
    case Kind::String:
      if (n < k->size) return Fail(newDecodeError("input string too long", t.name));
      if (n > k->size) return Fail(newDecodeError("input string too short", t.name));
      if (auto r = StreamAccess::readFull(s, std::span(b, n)); !r) return r;
      if (k->size == 1 && b[0] < 0x80) return Fail(wrap(ErrCanonSize, t));
      return {};
    default:
      return Fail(wrap(ErrExpectedString, t));
  }
}

Result<void> decodeListArray(Stream& s, void* v, const Type& t, const typeinfo& einfo) {
  if (auto l = s.List(); !l) return Fail(wrap(l.error(), t));
  size_t i = 0;
  for (; i < t.len; ++i) {
    auto r = runDecoder(einfo, s, t.at(v, i));
    if (!r) {
      if (r.error().Is(EOL)) break;
      return Fail(addErrorContext(r.error(), fmt::format("[{}]", i)));
    }
  }
  if (i < t.len) return Fail(newDecodeError("input list has too few elements", t.name));
  if (auto e = s.ListEnd(); !e) return Fail(wrap(e.error(), t));
  return {};
}

// Reads the remaining items of the current list into the slice at v.
template <class Elem>
Result<void> decodeSliceElems(Stream& s, void* v, const Type& t, const Elem& elem) {
  size_t i = 0;
  for (;; ++i) {
    if (i >= t.capacity(v)) {
      size_t c = t.capacity(v);
      size_t grown = c + c / 2;
      t.reserve(v, grown < 4 ? 4 : grown);
    }
    if (i >= t.size(v)) t.resize(v, i + 1);
    auto r = elem(s, t.at(v, i));
    if (!r) {
      if (r.error().Is(EOL)) break;
      return Fail(addErrorContext(r.error(), fmt::format("[{}]", i)));
    }
  }
  t.resize(v, i);
  return {};
}

template <class Elem>
Result<void> decodeListSlice(Stream& s, void* v, const Type& t, const Elem& elem) {
  auto size = s.List();
  if (!size) return Fail(wrap(size.error(), t));
  if (*size == 0) {
    t.resize(v, 0);
    return s.ListEnd();
  }
  if (auto r = decodeSliceElems(s, v, t, elem); !r) return r;
  return s.ListEnd();
}

Result<decoder> makeListDecoder(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  const Type* tp = &t;
  if (et.isByte()) {
    if (t.kind == TypeKind::Array) {
      return decoder([tp](Stream& s, void* v) { return decodeByteArray(s, v, *tp); });
    }
    return decoder([tp](Stream& s, void* v) -> Result<void> {
      auto r = StreamAccess::bytesInto(s, *static_cast<std::vector<uint8_t>*>(v));
      if (!r) return Fail(wrap(r.error(), *tp));
      return {};
    });
  }
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->decoderErr) return Fail(*einfo->decoderErr);
  auto elem = [einfo](Stream& s, void* p) { return runDecoder(*einfo, s, p); };
  if (t.kind == TypeKind::Array) {
    return decoder([tp, einfo](Stream& s, void* v) { return decodeListArray(s, v, *tp, *einfo); });
  }
  if (tags.Tail) {
    return decoder([tp, elem](Stream& s, void* v) { return decodeSliceElems(s, v, *tp, elem); });
  }
  return decoder([tp, elem](Stream& s, void* v) { return decodeListSlice(s, v, *tp, elem); });
}

Result<decoder> makeStructDecoder(const Type& t) {
  auto fields = structFields(t);
  if (!fields) return Fail(fields.error());
  for (const field& f : *fields) {
    if (f.info->decoderErr) return Fail(structFieldError(t, f, *f.info->decoderErr));
  }
  const Type* tp = &t;
  return decoder([tp, fs = std::move(*fields)](Stream& s, void* v) -> Result<void> {
    if (auto l = s.List(); !l) return Fail(wrap(l.error(), *tp));
    for (size_t i = 0; i < fs.size(); ++i) {
      const field& f = fs[i];
      auto r = runDecoder(*f.info, s, f.get(v));
      if (r) continue;
      if (r.error().Is(EOL)) {
        if (!f.optional) return Fail(newDecodeError("too few elements", tp->name));
        // The missing optional fields, and every one after them, become zero.
        for (size_t j = i; j < fs.size(); ++j) {
          if (fs[j].type->setZero != nullptr) fs[j].type->setZero(fs[j].get(v));
        }
        break;
      }
      return Fail(addErrorContext(r.error(), detail::Cat(".", f.name)));
    }
    if (auto e = s.ListEnd(); !e) return Fail(wrap(e.error(), *tp));
    return {};
  });
}

Result<decoder> makePtrDecoder(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->decoderErr) return Fail(*einfo->decoderErr);
  const Type* tp = &t;
  auto simple = [tp, einfo](Stream& s, void* v) -> Result<void> {
    if (void* p = tp->deref(v)) return runDecoder(*einfo, s, p);
    // A new target is kept only when it decoded.
    auto r = runDecoder(*einfo, s, tp->emplace(v));
    if (!r) tp->reset(v);
    return r;
  };
  if (!tags.NilOK) return decoder(simple);
  Kind nilKind = typeNilKind(et, tags);
  return decoder([tp, simple, nilKind](Stream& s, void* v) -> Result<void> {
    auto k = s.Kind();
    if (!k) {
      tp->reset(v);
      return Fail(wrap(k.error(), *tp));
    }
    if (k->kind != Kind::Byte && k->size == 0) {
      if (k->kind != nilKind) {
        return Fail(newDecodeError(
            fmt::format("wrong kind of empty value (got {}, want {})", k->kind, nilKind),
            tp->name));
      }
      StreamAccess::consumeHead(s);
      tp->reset(v);
      return {};
    }
    return simple(s, v);
  });
}

Result<void> decodeInterface(Stream& s, void* v) {
  Any& a = *static_cast<Any*>(v);
  auto k = s.Kind();
  if (!k) return Fail(k.error());
  if (k->kind == Kind::List) {
    AnyList list;
    if (auto r = decodeListSlice(s, &list, TypeOf<AnyList>(), decodeInterface); !r) return r;
    a = Any(std::move(list));
    return {};
  }
  auto b = s.Bytes();
  if (!b) return Fail(b.error());
  a = Any(std::move(*b));
  return {};
}

}  // namespace

Result<decoder> makeDecoder(const Type& t, const Tags& tags) {
  const Type* elem = t.elem != nullptr ? &t.elem() : nullptr;
  bool ptr = t.kind == TypeKind::Pointer;
  const Type* tp = &t;
  if (t.special == Special::RawValue) return decoder(decodeRawValue);
  if (ptr && elem->special == Special::BigInt) {
    return decoder([tp](Stream& s, void* v) {
      return decodeBigIntAt(s, presentTarget<mpz_class>(*tp, v));
    });
  }
  if (t.special == Special::BigInt) {
    return decoder([](Stream& s, void* v) { return decodeBigIntAt(s, *static_cast<mpz_class*>(v)); });
  }
  if (ptr && elem->special == Special::Uint256) {
    return decoder([tp](Stream& s, void* v) {
      return decodeUint256At(s, presentTarget<math::uint256::Int>(*tp, v));
    });
  }
  if (t.special == Special::Uint256) {
    return decoder([](Stream& s, void* v) {
      return decodeUint256At(s, *static_cast<math::uint256::Int*>(v));
    });
  }
  if (ptr) return makePtrDecoder(t, tags);
  if (t.decodeRLP != nullptr) {
    auto dec = t.decodeRLP;
    return decoder([dec](Stream& s, void* v) { return dec(v, s); });
  }
  switch (t.kind) {
    case TypeKind::Uint: {
      int bits = t.bits;
      return decoder([tp, bits](Stream& s, void* v) -> Result<void> {
        auto u = s.uint(bits);
        if (!u) return Fail(wrap(u.error(), *tp));
        storeUint(v, bits, *u);
        return {};
      });
    }
    case TypeKind::Bool:
      return decoder([tp](Stream& s, void* v) -> Result<void> {
        auto b = s.Bool();
        if (!b) return Fail(wrap(b.error(), *tp));
        *static_cast<bool*>(v) = *b;
        return {};
      });
    case TypeKind::String:
      return decoder([tp](Stream& s, void* v) -> Result<void> {
        auto b = s.Bytes();
        if (!b) return Fail(wrap(b.error(), *tp));
        static_cast<std::string*>(v)->assign(b->begin(), b->end());
        return {};
      });
    case TypeKind::Array:
    case TypeKind::Slice:
      return makeListDecoder(t, tags);
    case TypeKind::Struct:
      return makeStructDecoder(t);
    case TypeKind::Interface:
      return decoder(decodeInterface);
    default:
      return Fail(Errorf("rlp: type {} is not RLP-serializable", t.name));
  }
}

}  // namespace kiv::ethdata::rlp
