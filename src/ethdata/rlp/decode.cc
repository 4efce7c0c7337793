#include "ethdata/rlp/decode.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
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

}  // namespace

// One kind of value that holds others, with what reading it needs.
struct decodeStep {
  enum Kind : uint8_t { Array, Slice, Tail, Struct, Pointer, NilPointer, Interface };
  Kind kind;
  const Type* t = nullptr;
  const typeinfo* elem = nullptr;  // Array, Slice, Tail: the element; pointers: the target
  std::vector<field> fields;       // Struct
  rlp::Kind nilKind = rlp::Kind::String;  // NilPointer
};

namespace {

// One value being read, and how far. Plain data, so that unused frames
// cost nothing; openValues owns `list`.
struct frame {
  const decodeStep* step;
  void* v;
  size_t i;       // the next element or field
  bool made;      // Pointer: the target was made for this read
  AnyList* list;  // Interface: the list being read
};

// What a step asks of the loop: a part that holds others, read into `at`
// with the entry `part`, or, without a part, the end of its value with
// `done`.
struct next {
  const typeinfo* part = nullptr;
  void* at = nullptr;
  Result<void> done;
};

next read(const typeinfo* part, void* at) { return {part, at, {}}; }
next finish(Result<void> r) { return {nullptr, nullptr, std::move(r)}; }

// The entries a dynamic value is read with: its own, and that of the list of
// dynamic values it reads a list into.
struct dynamicEntries {
  typeinfo value;
  typeinfo list;
};
const dynamicEntries& dynamic() {
  static const dynamicEntries* e = [] {
    auto* d = new dynamicEntries();  // never destroyed: used until exit
    d->value.dec.step = std::make_shared<decodeStep>(
        decodeStep{decodeStep::Interface, nullptr, nullptr, {}, rlp::Kind::String});
    d->list.dec.step = std::make_shared<decodeStep>(
        decodeStep{decodeStep::Slice, &TypeOf<AnyList>(), &d->value, {}, rlp::Kind::String});
    return d;
  }();
  return *e;
}

// Reads a scalar part, or gives the error of an entry that failed to build.
Result<void> readLeaf(const typeinfo& part, Stream& s, void* at) {
  if (part.dec.leaf) return part.dec.leaf(s, at);
  return runDecoder(part, s, at);
}

// Ends the list of frame f.
next closeList(frame& f, Stream& s) {
  if (auto e = s.ListEnd(); !e) return finish(Fail(wrap(e.error(), *f.step->t)));
  return finish({});
}

// Ends frame f, one of a list, array or struct, after its part f.i failed
// with r; the end of the input list ends a slice or optional fields.
next failed(frame& f, Stream& s, Result<void> r) {
  const decodeStep& st = *f.step;
  const bool eol = r.error().Is(EOL);
  switch (st.kind) {
    case decodeStep::Array:
      if (!eol) return finish(Fail(addErrorContext(r.error(), fmt::format("[{}]", f.i))));
      return finish(Fail(newDecodeError("input list has too few elements", st.t->name)));
    case decodeStep::Slice:
    case decodeStep::Tail:
      if (!eol) return finish(Fail(addErrorContext(r.error(), fmt::format("[{}]", f.i))));
      st.t->resize(f.v, f.i);
      if (st.kind == decodeStep::Tail) return finish({});
      return finish(s.ListEnd());
    default:  // Struct
      break;
  }
  const field& fd = st.fields[f.i];
  if (!eol) return finish(Fail(addErrorContext(r.error(), detail::Cat(".", fd.name))));
  if (!fd.optional) return finish(Fail(newDecodeError("too few elements", st.t->name)));
  // The missing optional fields, and every one after them, become zero.
  for (size_t j = f.i; j < st.fields.size(); ++j) {
    const field& z = st.fields[j];
    if (z.type->setZero != nullptr) z.type->setZero(z.get(f.v));
  }
  return closeList(f, s);
}

// Ends pointer frame f, whose target was read with result r.
next pointerRead(frame& f, Result<void> r) {
  // A target made for this read is kept only when it decoded.
  if (!r && f.made) f.step->t->reset(f.v);
  return finish(std::move(r));
}

// Reads the target of pointer frame f, made when absent.
next pointerTarget(frame& f, Stream& s) {
  const decodeStep& st = *f.step;
  void* p = st.t->deref(f.v);
  if (p == nullptr) {
    f.made = true;
    p = st.t->emplace(f.v);
  }
  if (st.elem->dec.step) return read(st.elem, p);
  return pointerRead(f, readLeaf(*st.elem, s, p));
}

next begin(frame& f, Stream& s);

// Whether a pointer to a scalar: it is read without a frame of the loop.
bool scalarPointer(const decodeStep& st) {
  return (st.kind == decodeStep::Pointer || st.kind == decodeStep::NilPointer) &&
         !st.elem->dec.step;
}

// Reads the elements or fields of frame f from f.i on: scalars (and
// pointers to them) here, a part that holds others by handing it to the
// loop.
next items(frame& f, Stream& s) {
  const decodeStep& st = *f.step;
  const Type& t = *st.t;
  for (;; ++f.i) {
    const typeinfo* part = st.elem;
    void* at;
    if (st.kind == decodeStep::Struct) {
      if (f.i == st.fields.size()) return closeList(f, s);
      part = st.fields[f.i].info;
      at = st.fields[f.i].get(f.v);
    } else if (st.kind == decodeStep::Array) {
      if (f.i == t.len) return closeList(f, s);
      at = t.at(f.v, f.i);
    } else {
      if (f.i >= t.capacity(f.v)) {
        size_t c = t.capacity(f.v);
        size_t grown = c + c / 2;
        t.reserve(f.v, grown < 4 ? 4 : grown);
      }
      if (f.i >= t.size(f.v)) t.resize(f.v, f.i + 1);
      at = t.at(f.v, f.i);
    }
    Result<void> r;
    if (const decodeStep* sub = part->dec.step.get()) {
      if (!scalarPointer(*sub)) return read(part, at);
      frame pf{sub, at, 0, false, nullptr};  // a pointer reads no list of its own
      r = std::move(begin(pf, s).done);
    } else {
      r = readLeaf(*part, s, at);
    }
    if (!r) return failed(f, s, std::move(r));
  }
}

// Opens the value of frame f.
next begin(frame& f, Stream& s) {
  const decodeStep& st = *f.step;
  switch (st.kind) {
    case decodeStep::Array:
    case decodeStep::Struct:
      if (auto l = s.List(); !l) return finish(Fail(wrap(l.error(), *st.t)));
      return items(f, s);
    case decodeStep::Slice: {
      auto size = s.List();
      if (!size) return finish(Fail(wrap(size.error(), *st.t)));
      if (*size == 0) {
        st.t->resize(f.v, 0);
        return finish(s.ListEnd());
      }
      return items(f, s);
    }
    case decodeStep::Tail:
      return items(f, s);
    case decodeStep::NilPointer: {
      auto k = s.Kind();
      if (!k) {
        st.t->reset(f.v);
        return finish(Fail(wrap(k.error(), *st.t)));
      }
      if (k->kind != Kind::Byte && k->size == 0) {
        if (k->kind != st.nilKind) {
          return finish(Fail(newDecodeError(
              fmt::format("wrong kind of empty value (got {}, want {})", k->kind, st.nilKind),
              st.t->name)));
        }
        StreamAccess::consumeHead(s);
        st.t->reset(f.v);
        return finish({});
      }
      return pointerTarget(f, s);
    }
    case decodeStep::Pointer:
      return pointerTarget(f, s);
    case decodeStep::Interface: {
      auto k = s.Kind();
      if (!k) return finish(Fail(k.error()));
      if (k->kind == Kind::List) {
        f.list = new AnyList();
        return read(&dynamic().list, f.list);
      }
      auto b = s.Bytes();
      if (!b) return finish(Fail(b.error()));
      *static_cast<Any*>(f.v) = Any(std::move(*b));
      return finish({});
    }
  }
  return finish({});
}

// Goes on with frame f after the part handed to the loop was read with
// result r.
next resume(frame& f, Stream& s, Result<void> r) {
  switch (f.step->kind) {
    case decodeStep::Pointer:
    case decodeStep::NilPointer:
      return pointerRead(f, std::move(r));
    case decodeStep::Interface:
      if (r) *static_cast<Any*>(f.v) = Any(std::move(*f.list));
      return finish(std::move(r));
    default:
      if (!r) return failed(f, s, std::move(r));
      ++f.i;
      return items(f, s);
  }
}

// The values open in one decoding, innermost last. The first few are kept
// in the caller's frame, deeper ones on the heap; the stream bounds the
// nesting of lists, and with it their number.
class openValues {
 public:
  openValues() = default;
  openValues(const openValues&) = delete;
  openValues& operator=(const openValues&) = delete;
  ~openValues() {
    while (!empty()) pop();
  }

  frame& push(const decodeStep* step, void* v) {
    const frame f{step, v, 0, false, nullptr};
    if (n_ < std::size(near_)) return near_[n_++] = f;
    ++n_;
    return far_.emplace_back(f);
  }
  frame& back() { return n_ <= std::size(near_) ? near_[n_ - 1] : far_.back(); }
  void pop() {
    delete back().list;
    if (n_ > std::size(near_)) far_.pop_back();
    --n_;
  }
  bool empty() const { return n_ == 0; }

 private:
  frame near_[8];  // left uninitialised until pushed
  size_t n_ = 0;
  std::vector<frame> far_;
};

Result<decoder> composite(decodeStep st) {
  decoder d;
  d.step = std::make_shared<decodeStep>(std::move(st));
  return d;
}

Result<decoder> makeListDecoder(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  const Type* tp = &t;
  if (et.isByte()) {
    decoder d;
    if (t.kind == TypeKind::Array) {
      d.leaf = [tp](Stream& s, void* v) { return decodeByteArray(s, v, *tp); };
    } else {
      d.leaf = [tp](Stream& s, void* v) -> Result<void> {
        auto r = StreamAccess::bytesInto(s, *static_cast<std::vector<uint8_t>*>(v));
        if (!r) return Fail(wrap(r.error(), *tp));
        return {};
      };
    }
    return d;
  }
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->decoderErr) return Fail(*einfo->decoderErr);
  decodeStep::Kind kind = t.kind == TypeKind::Array ? decodeStep::Array
                          : tags.Tail               ? decodeStep::Tail
                                                    : decodeStep::Slice;
  return composite({kind, tp, einfo, {}, rlp::Kind::String});
}

Result<decoder> makeStructDecoder(const Type& t) {
  auto fields = structFields(t);
  if (!fields) return Fail(fields.error());
  for (const field& f : *fields) {
    if (f.info->decoderErr) return Fail(structFieldError(t, f, *f.info->decoderErr));
  }
  return composite({decodeStep::Struct, &t, nullptr, std::move(*fields), rlp::Kind::String});
}

Result<decoder> makePtrDecoder(const Type& t, const Tags& tags) {
  const Type& et = t.elem();
  const typeinfo* einfo = &infoWhileGenerating(et, Tags{});
  if (einfo->decoderErr) return Fail(*einfo->decoderErr);
  if (!tags.NilOK) return composite({decodeStep::Pointer, &t, einfo, {}, rlp::Kind::String});
  return composite({decodeStep::NilPointer, &t, einfo, {}, typeNilKind(et, tags)});
}

}  // namespace

Result<decoder> makeDecoder(const Type& t, const Tags& tags) {
  const Type* elem = t.elem != nullptr ? &t.elem() : nullptr;
  bool ptr = t.kind == TypeKind::Pointer;
  const Type* tp = &t;
  auto leaf = [](auto f) -> Result<decoder> {
    decoder d;
    d.leaf = std::move(f);
    return d;
  };
  if (t.special == Special::RawValue) return leaf(decodeRawValue);
  if (ptr && elem->special == Special::BigInt) {
    return leaf([tp](Stream& s, void* v) {
      return decodeBigIntAt(s, presentTarget<mpz_class>(*tp, v));
    });
  }
  if (t.special == Special::BigInt) {
    return leaf([](Stream& s, void* v) { return decodeBigIntAt(s, *static_cast<mpz_class*>(v)); });
  }
  if (ptr && elem->special == Special::Uint256) {
    return leaf([tp](Stream& s, void* v) {
      return decodeUint256At(s, presentTarget<math::uint256::Int>(*tp, v));
    });
  }
  if (t.special == Special::Uint256) {
    return leaf([](Stream& s, void* v) {
      return decodeUint256At(s, *static_cast<math::uint256::Int*>(v));
    });
  }
  if (ptr) return makePtrDecoder(t, tags);
  if (t.decodeRLP != nullptr) {
    auto dec = t.decodeRLP;
    return leaf([dec](Stream& s, void* v) { return dec(v, s); });
  }
  switch (t.kind) {
    case TypeKind::Uint: {
      int bits = t.bits;
      return leaf([tp, bits](Stream& s, void* v) -> Result<void> {
        auto u = s.uint(bits);
        if (!u) return Fail(wrap(u.error(), *tp));
        storeUint(v, bits, *u);
        return {};
      });
    }
    case TypeKind::Bool:
      return leaf([tp](Stream& s, void* v) -> Result<void> {
        auto b = s.Bool();
        if (!b) return Fail(wrap(b.error(), *tp));
        *static_cast<bool*>(v) = *b;
        return {};
      });
    case TypeKind::String:
      return leaf([tp](Stream& s, void* v) -> Result<void> {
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
      return dynamic().value.dec;
    default:
      return Fail(Errorf("rlp: type {} is not RLP-serializable", t.name));
  }
}

Result<void> runDecoder(const decoder& d, Stream& s, void* v) {
  if (!d.step) return d.leaf(s, v);
  openValues open;
  next n = begin(open.push(d.step.get(), v), s);
  for (;;) {
    if (n.part != nullptr) {
      n = begin(open.push(n.part->dec.step.get(), n.at), s);
      continue;
    }
    open.pop();
    if (open.empty()) return std::move(n.done);
    n = resume(open.back(), s, std::move(n.done));
  }
}

}  // namespace kiv::ethdata::rlp
