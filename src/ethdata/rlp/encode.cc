#include "ethdata/rlp/encode.h"

#include <cstring>

#include <fmt/format.h>

#include "ethdata/rlp/errors.h"
#include "ethdata/rlp/typecache.h"

namespace kiv::ethdata::rlp {

Result<void> Encode(Writer& w, const void* v, const Type& t) {
  if (encBuffer* b = encBufferFromWriter(w)) return b->encode(v, t);
  auto buf = getEncBuffer();
  auto r = buf->encode(v, t);
  if (r) r = buf->writeTo(w);
  putEncBuffer(std::move(buf));
  return r;
}

Result<std::vector<uint8_t>> EncodeToBytes(const void* v, const Type& t) {
  auto buf = getEncBuffer();
  auto r = buf->encode(v, t);
  std::vector<uint8_t> out;
  if (r) buf->appendTo(out);
  putEncBuffer(std::move(buf));
  if (!r) return Fail(r.error());
  return out;
}

namespace {

uint64_t loadUint(const void* p, int bits) {
  switch (bits) {
    case 8:
      return *static_cast<const uint8_t*>(p);
    case 16: {
      uint16_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, sizeof(v));
      return v;
    }
  }
}

void* mut(const void* v) { return const_cast<void*>(v); }

Result<void> writeRawValue(const void* v, encBuffer& w) {
  const auto& raw = *static_cast<const RawValue*>(v);
  w.str.insert(w.str.end(), raw.begin(), raw.end());
  return {};
}

Result<void> writeBigInt(const mpz_class* i, encBuffer& w) {
  if (i == nullptr) {
    w.str.push_back(0x80);
    return {};
  }
  if (sgn(*i) < 0) return Fail(ErrNegativeBigInt);
  w.writeBigInt(*i);
  return {};
}

Result<void> writeUint256(const math::uint256::Int* z, encBuffer& w) {
  if (z == nullptr) {
    w.str.push_back(0x80);
  } else {
    w.writeUint256(*z);
  }
  return {};
}

Result<writer> makePtrWriter(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  uint8_t nilByte = typeNilKind(et, tags) == Kind::String ? 0x80 : 0xC0;
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->writerErr) return Fail(*einfo->writerErr);
  auto deref = t.deref;
  return writer([=](const void* v, encBuffer& w) -> Result<void> {
    const void* p = deref(v);
    if (p == nullptr) {
      w.str.push_back(nilByte);
      return {};
    }
    return runWriter(*einfo, p, w);
  });
}

Result<writer> makeByteArrayWriter(const Type& t) {
  size_t n = t.len;
  auto at = t.at;
  return writer([=](const void* v, encBuffer& w) -> Result<void> {
    if (n == 0) {
      w.str.push_back(0x80);
      return {};
    }
    const auto* b = static_cast<const uint8_t*>(at(mut(v), 0));
    if (n == 1) {
      if (b[0] > 0x7F) w.str.push_back(0x81);
      w.str.push_back(b[0]);
      return {};
    }
    w.encodeStringHeader(n);
    w.str.insert(w.str.end(), b, b + n);
    return {};
  });
}

Result<writer> makeSliceWriter(const Type& t, const Tags& tags) {
  const typeinfo* einfo = &infoWhileGenerating(t.elem(), Tags{});
  if (einfo->writerErr) return Fail(*einfo->writerErr);
  const Type* tp = &t;
  auto count = [tp](const void* v) { return tp->kind == TypeKind::Array ? tp->len : tp->size(v); };
  if (tags.Tail) {
    // The elements are further items of the enclosing struct's list.
    return writer([=](const void* v, encBuffer& w) -> Result<void> {
      size_t n = count(v);
      for (size_t i = 0; i < n; ++i) {
        if (auto r = runWriter(*einfo, tp->at(mut(v), i), w); !r) return r;
      }
      return {};
    });
  }
  return writer([=](const void* v, encBuffer& w) -> Result<void> {
    size_t n = count(v);
    if (n == 0) {
      w.str.push_back(0xC0);
      return {};
    }
    size_t lh = w.list();
    for (size_t i = 0; i < n; ++i) {
      if (auto r = runWriter(*einfo, tp->at(mut(v), i), w); !r) return r;
    }
    w.listEnd(lh);
    return {};
  });
}

Result<writer> makeStructWriter(const Type& t) {
  auto fields = structFields(t);
  if (!fields) return Fail(fields.error());
  size_t firstOptional = fields->size();
  for (size_t i = 0; i < fields->size(); ++i) {
    const field& f = (*fields)[i];
    if (f.info->writerErr) return Fail(structFieldError(t, f, *f.info->writerErr));
    if (f.optional && firstOptional == fields->size()) firstOptional = i;
  }
  if (firstOptional == fields->size()) {
    return writer([fs = std::move(*fields)](const void* v, encBuffer& w) -> Result<void> {
      size_t lh = w.list();
      for (const field& f : fs) {
        if (auto r = runWriter(*f.info, f.get(mut(v)), w); !r) return r;
      }
      w.listEnd(lh);
      return {};
    });
  }
  return writer([fs = std::move(*fields), firstOptional](const void* v,
                                                         encBuffer& w) -> Result<void> {
    // Trailing zero optional fields are left out.
    size_t end = fs.size();
    while (end > firstOptional && fs[end - 1].type->isZero(fs[end - 1].get(mut(v)))) --end;
    size_t lh = w.list();
    for (size_t i = 0; i < end; ++i) {
      if (auto r = runWriter(*fs[i].info, fs[i].get(mut(v)), w); !r) return r;
    }
    w.listEnd(lh);
    return {};
  });
}

Result<void> writeInterface(const void* v, encBuffer& w) {
  const Any& a = *static_cast<const Any*>(v);
  if (!a.has_value()) {
    w.str.push_back(0xC0);
    return {};
  }
  return runWriter(info(*a.type()), a.data(), w);
}

}  // namespace

Result<writer> makeWriter(const Type& t, const Tags& tags) {
  const Type* elem = t.elem != nullptr ? &t.elem() : nullptr;
  bool ptr = t.kind == TypeKind::Pointer;
  if (t.special == Special::RawValue) return writer(writeRawValue);
  if (ptr && elem->special == Special::BigInt) {
    auto deref = t.deref;
    return writer([deref](const void* v, encBuffer& w) {
      return writeBigInt(static_cast<const mpz_class*>(deref(v)), w);
    });
  }
  if (t.special == Special::BigInt) {
    return writer([](const void* v, encBuffer& w) {
      return writeBigInt(static_cast<const mpz_class*>(v), w);
    });
  }
  if (ptr && elem->special == Special::Uint256) {
    auto deref = t.deref;
    return writer([deref](const void* v, encBuffer& w) {
      return writeUint256(static_cast<const math::uint256::Int*>(deref(v)), w);
    });
  }
  if (t.special == Special::Uint256) {
    return writer([](const void* v, encBuffer& w) {
      return writeUint256(static_cast<const math::uint256::Int*>(v), w);
    });
  }
  if (ptr) return makePtrWriter(t, tags);
  if (t.encodeRLP != nullptr) {
    auto enc = t.encodeRLP;
    return writer([enc](const void* v, encBuffer& w) { return enc(v, w); });
  }
  switch (t.kind) {
    case TypeKind::Uint: {
      int bits = t.bits;
      return writer([bits](const void* v, encBuffer& w) -> Result<void> {
        w.writeUint64(loadUint(v, bits));
        return {};
      });
    }
    case TypeKind::Bool:
      return writer([](const void* v, encBuffer& w) -> Result<void> {
        w.writeBool(*static_cast<const bool*>(v));
        return {};
      });
    case TypeKind::String:
      return writer([](const void* v, encBuffer& w) -> Result<void> {
        w.writeString(*static_cast<const std::string*>(v));
        return {};
      });
    case TypeKind::Slice:
      if (elem->isByte()) {
        return writer([](const void* v, encBuffer& w) -> Result<void> {
          w.writeBytes(*static_cast<const std::vector<uint8_t>*>(v));
          return {};
        });
      }
      return makeSliceWriter(t, tags);
    case TypeKind::Array:
      if (elem->isByte()) return makeByteArrayWriter(t);
      return makeSliceWriter(t, tags);
    case TypeKind::Struct:
      return makeStructWriter(t);
    case TypeKind::Interface:
      return writer(writeInterface);
    default:
      return Fail(Errorf("rlp: type {} is not RLP-serializable", t.name));
  }
}

}  // namespace kiv::ethdata::rlp
