#include "ethdata/rlp/encode.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>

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

Result<writer> leaf(std::function<Result<void>(const void*, encBuffer&)> f) {
  writer wr;
  wr.leaf = std::move(f);
  return wr;
}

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

Result<writer> makeByteArrayWriter(const Type& t) {
  size_t n = t.len;
  auto at = t.at;
  return leaf([=](const void* v, encBuffer& w) -> Result<void> {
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

}  // namespace

// One kind of value that holds others, with what writing it needs.
struct writeStep {
  enum Kind : uint8_t { List, Tail, Struct, Pointer, Interface };
  Kind kind;
  const Type* t = nullptr;
  const typeinfo* elem = nullptr;  // List, Tail: the element; Pointer: the target
  std::vector<field> fields;       // Struct
  size_t firstOptional = 0;        // Struct: the first optional field, or the field count
  uint8_t nilByte = 0x80;          // Pointer: the encoding of an absent one
};

namespace {

// One value being written, and how far. Plain data, so that unused frames
// cost nothing.
struct frame {
  const writeStep* step;
  const void* v;
  size_t i;   // the next element or field
  size_t n;   // List, Tail: elements; Struct: the fields written
  size_t lh;  // the list head, when the value is a list
};

// What a step asks of the loop: a part that holds others, written from `at`
// with the entry `part`, or, without a part, the end of its value with
// `done`.
struct next {
  const typeinfo* part = nullptr;
  const void* at = nullptr;
  Result<void> done;
};

next write(const typeinfo* part, const void* at) { return {part, at, {}}; }
next finish(Result<void> r) { return {nullptr, nullptr, std::move(r)}; }

// Writes a scalar part, or gives the error of an entry that failed to build.
Result<void> writeLeaf(const typeinfo& part, const void* at, encBuffer& w) {
  if (part.wr.leaf) return part.wr.leaf(at, w);
  return runWriter(part, at, w);
}

next begin(frame& f, encBuffer& w);

// Writes the elements or fields of frame f from f.i on: scalars (and
// pointers to them) here, a part that holds others by handing it to the
// loop.
next items(frame& f, encBuffer& w) {
  const writeStep& st = *f.step;
  for (; f.i < f.n; ++f.i) {
    const typeinfo* part = st.elem;
    const void* at;
    if (st.kind == writeStep::Struct) {
      part = st.fields[f.i].info;
      at = st.fields[f.i].get(mut(f.v));
    } else {
      at = st.t->at(mut(f.v), f.i);
    }
    Result<void> r;
    if (const writeStep* sub = part->wr.step.get()) {
      if (sub->kind != writeStep::Pointer || sub->elem->wr.step) return write(part, at);
      // A pointer to a scalar is written without a frame of the loop.
      frame pf{sub, at, 0, 0, 0};
      r = std::move(begin(pf, w).done);
    } else {
      r = writeLeaf(*part, at, w);
    }
    if (!r) return finish(std::move(r));
  }
  if (st.kind != writeStep::Tail) w.listEnd(f.lh);
  return finish({});
}

// Writes the one part of a pointer or dynamic value: a scalar here, one
// that holds others by handing it to the loop.
next only(const typeinfo* part, const void* at, encBuffer& w) {
  if (part->wr.step) return write(part, at);
  return finish(writeLeaf(*part, at, w));
}

// Opens the value of frame f.
next begin(frame& f, encBuffer& w) {
  const writeStep& st = *f.step;
  switch (st.kind) {
    case writeStep::List:
      f.n = st.t->kind == TypeKind::Array ? st.t->len : st.t->size(f.v);
      if (f.n == 0) {
        w.str.push_back(0xC0);
        return finish({});
      }
      f.lh = w.list();
      return items(f, w);
    case writeStep::Tail:
      // The elements are further items of the enclosing struct's list.
      f.n = st.t->kind == TypeKind::Array ? st.t->len : st.t->size(f.v);
      return items(f, w);
    case writeStep::Struct:
      // Trailing zero optional fields are left out.
      f.n = st.fields.size();
      while (f.n > st.firstOptional) {
        const field& last = st.fields[f.n - 1];
        if (!last.type->isZero(last.get(mut(f.v)))) break;
        --f.n;
      }
      f.lh = w.list();
      return items(f, w);
    case writeStep::Pointer:
      if (const void* p = st.t->deref(f.v)) return only(st.elem, p, w);
      w.str.push_back(st.nilByte);
      return finish({});
    case writeStep::Interface: {
      const Any& a = *static_cast<const Any*>(f.v);
      if (!a.has_value()) {
        w.str.push_back(0xC0);
        return finish({});
      }
      return only(&info(*a.type()), a.data(), w);
    }
  }
  return finish({});
}

// Goes on with frame f after the part handed to the loop was written with
// result r. A failure leaves the open lists open; Encode then drops the
// whole buffer.
next resume(frame& f, encBuffer& w, Result<void> r) {
  if (!r) return finish(std::move(r));
  switch (f.step->kind) {
    case writeStep::List:
    case writeStep::Tail:
    case writeStep::Struct:
      ++f.i;
      return items(f, w);
    case writeStep::Pointer:
    case writeStep::Interface:
      break;
  }
  return finish({});
}

// The values open in one encoding, innermost last. The first few are kept
// in the caller's frame, deeper ones on the heap.
class openValues {
 public:
  frame& push(const writeStep* step, const void* v) {
    const frame f{step, v, 0, 0, 0};
    if (n_ < std::size(near_)) return near_[n_++] = f;
    ++n_;
    return far_.emplace_back(f);
  }
  frame& back() { return n_ <= std::size(near_) ? near_[n_ - 1] : far_.back(); }
  void pop() {
    if (n_ > std::size(near_)) far_.pop_back();
    --n_;
  }
  bool empty() const { return n_ == 0; }

 private:
  frame near_[8];  // left uninitialised until pushed
  size_t n_ = 0;
  std::vector<frame> far_;
};

Result<writer> composite(writeStep st) {
  writer wr;
  wr.step = std::make_shared<writeStep>(std::move(st));
  return wr;
}

Result<writer> makePtrWriter(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  uint8_t nilByte = typeNilKind(et, tags) == Kind::String ? 0x80 : 0xC0;
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->writerErr) return Fail(*einfo->writerErr);
  return composite({writeStep::Pointer, &t, einfo, {}, 0, nilByte});
}

Result<writer> makeSliceWriter(const Type& t, const Tags& tags) {
  const typeinfo* einfo = &infoWhileGenerating(t.elem(), Tags{});
  if (einfo->writerErr) return Fail(*einfo->writerErr);
  return composite({tags.Tail ? writeStep::Tail : writeStep::List, &t, einfo, {}, 0, 0x80});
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
  return composite({writeStep::Struct, &t, nullptr, std::move(*fields), firstOptional, 0x80});
}

}  // namespace

Result<writer> makeWriter(const Type& t, const Tags& tags) {
  const Type* elem = t.elem != nullptr ? &t.elem() : nullptr;
  bool ptr = t.kind == TypeKind::Pointer;
  if (t.special == Special::RawValue) return leaf(writeRawValue);
  if (ptr && elem->special == Special::BigInt) {
    auto deref = t.deref;
    return leaf([deref](const void* v, encBuffer& w) {
      return writeBigInt(static_cast<const mpz_class*>(deref(v)), w);
    });
  }
  if (t.special == Special::BigInt) {
    return leaf([](const void* v, encBuffer& w) {
      return writeBigInt(static_cast<const mpz_class*>(v), w);
    });
  }
  if (ptr && elem->special == Special::Uint256) {
    auto deref = t.deref;
    return leaf([deref](const void* v, encBuffer& w) {
      return writeUint256(static_cast<const math::uint256::Int*>(deref(v)), w);
    });
  }
  if (t.special == Special::Uint256) {
    return leaf([](const void* v, encBuffer& w) {
      return writeUint256(static_cast<const math::uint256::Int*>(v), w);
    });
  }
  if (ptr) return makePtrWriter(t, tags);
  if (t.encodeRLP != nullptr) {
    auto enc = t.encodeRLP;
    return leaf([enc](const void* v, encBuffer& w) { return enc(v, w); });
  }
  switch (t.kind) {
    case TypeKind::Uint: {
      int bits = t.bits;
      return leaf([bits](const void* v, encBuffer& w) -> Result<void> {
        w.writeUint64(loadUint(v, bits));
        return {};
      });
    }
    case TypeKind::Bool:
      return leaf([](const void* v, encBuffer& w) -> Result<void> {
        w.writeBool(*static_cast<const bool*>(v));
        return {};
      });
    case TypeKind::String:
      return leaf([](const void* v, encBuffer& w) -> Result<void> {
        w.writeString(*static_cast<const std::string*>(v));
        return {};
      });
    case TypeKind::Slice:
      if (elem->isByte()) {
        return leaf([](const void* v, encBuffer& w) -> Result<void> {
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
      return composite({writeStep::Interface, &t, nullptr, {}, 0, 0x80});
    default:
      return Fail(Errorf("rlp: type {} is not RLP-serializable", t.name));
  }
}

Result<void> runWriter(const writer& wr, const void* v, encBuffer& w) {
  if (!wr.step) return wr.leaf(v, w);
  openValues open;
  next n = begin(open.push(wr.step.get(), v), w);
  for (;;) {
    if (n.part != nullptr) {
      n = begin(open.push(n.part->wr.step.get(), n.at), w);
      continue;
    }
    Result<void> r = std::move(n.done);
    open.pop();
    if (open.empty()) return r;
    n = resume(open.back(), w, std::move(r));
  }
}

}  // namespace kiv::ethdata::rlp
