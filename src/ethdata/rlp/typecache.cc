/*
 * Builds a writer and a decoder for a type descriptor and its tags, and keeps them for the life of
 * the process. Lookups read a published map without locking. A miss takes the mutex, copies the
 * map, builds the entry and the entries it refers to, and then publishes the copy. structFields
 * joins in during such a build, turning declared fields and tag texts into resolved fields through
 * infoWhileGenerating. Build errors are stored in the entry and returned when it is run.
 */
#include "ethdata/rlp/typecache.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "errors/panic.h"

namespace kiv::ethdata::rlp {
namespace {

namespace rs = internal::rlpstruct;

// Seen only if an entry were run before its build finished, which the
// publishing order rules out.
constexpr Sentinel errIncomplete{"rlp: type entry used before it was built"};

// The same type under different tags gets separate entries. Types are compared by address, which
// works because TypeOf returns one static descriptor per type.
struct typekey {
  const Type* type;
  Tags tags;
  friend bool operator==(const typekey&, const typekey&) = default;
};

struct keyHash {
  size_t operator()(const typekey& k) const {
    size_t h = std::hash<const void*>()(k.type);
    // NilKind starts at bit 0 and the four flags take bits 8 to 11, so NilOK alone adds 256. The
    // multiplication spreads this small number over the whole word before it is mixed with the
    // pointer hash.
    size_t t = static_cast<size_t>(k.tags.NilKind) | size_t{k.tags.NilOK} << 8 |
               size_t{k.tags.Optional} << 9 | size_t{k.tags.Tail} << 10 |
               size_t{k.tags.Ignored} << 11;
    return h ^ (t * 0x9e3779b97f4a7c15ull);
  }
};

using Map = std::unordered_map<typekey, typeinfo*, keyHash>;

class typeCache {
 public:
  typeCache() {
    // An empty map is published at once, so readers never find cur_ null.
    published_.push_back(std::make_unique<Map>());
    cur_.store(published_.back().get(), std::memory_order_release);
  }

  const typeinfo& info(const Type& t) {
    typekey key{&t, Tags{}};
    // Pairs with the release store in generate: a reader that sees the new map also sees its
    // finished entries.
    const Map* cur = cur_.load(std::memory_order_acquire);
    if (auto it = cur->find(key); it != cur->end()) return *it->second;
    return generate(key);
  }

  // Works on next_ and entries_ without locking, relying on generate holding mu_. It calls itself
  // again, through the makers, for types inside this one, and may then return an entry that is
  // still being built.
  const typeinfo& infoWhileGenerating(const typekey& key) {
    if (next_ == nullptr) Panic("rlp: infoWhileGenerating outside of generate");
    if (auto it = next_->find(key); it != next_->end()) return *it->second;
    // Stored before building, so that a type that refers to itself finds it.
    typeinfo* e = &entries_.emplace_back();
    (*next_)[key] = e;
    // The two halves fail separately, so a type that can only be encoded still gets a working
    // writer, with the error kept for decoding.
    if (auto d = makeDecoder(*key.type, key.tags)) {
      e->dec = std::move(*d);
    } else {
      e->decoderErr = d.error();
    }
    if (auto w = makeWriter(*key.type, key.tags)) {
      e->wr = std::move(*w);
    } else {
      e->writerErr = w.error();
    }
    return *e;
  }

  size_t entries(const Type& t) {
    const Map* cur = cur_.load(std::memory_order_acquire);
    size_t n = 0;
    for (const auto& [k, v] : *cur) n += k.type == &t;
    return n;
  }

 private:
  const typeinfo& generate(const typekey& key) {
    std::lock_guard lock(mu_);
    // Another thread may have published this key between the lookup without the lock and taking
    // the mutex.
    const Map* cur = cur_.load(std::memory_order_acquire);
    if (auto it = cur->find(key); it != cur->end()) return *it->second;
    // Published maps are never changed, so new entries go into a copy. The typeinfo objects are
    // shared, as the map holds only pointers.
    next_ = std::make_unique<Map>(*cur);
    const typeinfo& e = infoWhileGenerating(key);
    // Earlier maps stay alive: readers may still be looking at them.
    published_.push_back(std::move(next_));
    // Published last, once the entry and everything built along with it are complete. Moving next_
    // out has also left it null, which makes a later infoWhileGenerating outside a build panic.
    cur_.store(published_.back().get(), std::memory_order_release);
    return e;
  }

  std::atomic<const Map*> cur_{nullptr};
  std::mutex mu_;
  std::unique_ptr<Map> next_;
  std::vector<std::unique_ptr<const Map>> published_;
  std::deque<typeinfo> entries_;  // stable addresses
};

typeCache& theTC() {
  static typeCache* tc = new typeCache();  // never destroyed: used until exit
  return *tc;
}

// The tag parser's view of a descriptor; `seen` ends self-references.
const rs::Type* rtypeToStructType(const Type& t,
                                  std::unordered_map<const Type*, std::unique_ptr<rs::Type>>& seen) {
  if (auto it = seen.find(&t); it != seen.end()) return it->second.get();
  // Entered before the element type is followed, so a self-reference ends here. The record lives
  // on the heap, so out stays valid when later inserts rehash the map.
  auto& st = seen[&t];
  st = std::make_unique<rs::Type>();
  rs::Type* out = st.get();
  out->Name = t.name;
  out->IsEncoder = t.encodeRLP != nullptr;
  out->IsDecoder = t.decodeRLP != nullptr;
  switch (t.kind) {
    case TypeKind::Bool:
      out->Kind = rs::Kind::Bool;
      break;
    case TypeKind::Uint:
      switch (t.bits) {
        case 8:
          out->Kind = rs::Kind::Uint8;
          break;
        case 16:
          out->Kind = rs::Kind::Uint16;
          break;
        case 32:
          out->Kind = rs::Kind::Uint32;
          break;
        case 64:
          out->Kind = rs::Kind::Uint64;
          break;
        default:
          Panic("invalid kind");
      }
      break;
    case TypeKind::String:
      out->Kind = rs::Kind::String;
      break;
    case TypeKind::Array:
      out->Kind = rs::Kind::Array;
      break;
    case TypeKind::Slice:
      out->Kind = rs::Kind::Slice;
      break;
    case TypeKind::Pointer:
      out->Kind = rs::Kind::Ptr;
      break;
    case TypeKind::Struct:
      out->Kind = rs::Kind::Struct;
      break;
    case TypeKind::Interface:
      out->Kind = rs::Kind::Interface;
      break;
    case TypeKind::Other:
      out->Kind = rs::Kind::Other;
      break;
  }
  // Only the element type is followed; struct fields are not copied, so the walk stops at a
  // struct.
  if (t.elem != nullptr) out->Elem = rtypeToStructType(t.elem(), seen);
  return out;
}

}  // namespace

const typeinfo& info(const Type& t) { return theTC().info(t); }

// Needs a build in progress on the calling thread; it takes no lock of its own.
const typeinfo& infoWhileGenerating(const Type& t, const Tags& tags) {
  return theTC().infoWhileGenerating(typekey{&t, tags});
}

size_t typeCacheEntries(const Type& t) { return theTC().entries(t); }

Result<void> runWriter(const typeinfo& ti, const void* v, encBuffer& w) {
  // Without a writer the stored build error is returned, so an unsupported type fails on use and
  // not on lookup.
  if (ti.wr) return runWriter(ti.wr, v, w);
  return Fail(ti.writerErr ? *ti.writerErr : Error(errIncomplete));
}

Result<void> runDecoder(const typeinfo& ti, Stream& s, void* v) {
  if (ti.dec) return runDecoder(ti.dec, s, v);
  return Fail(ti.decoderErr ? *ti.decoderErr : Error(errIncomplete));
}

Result<std::vector<field>> structFields(const Type& t) {
  // Owns the type records that the collected fields point to, so it has to outlive them.
  std::unordered_map<const Type*, std::unique_ptr<rs::Type>> seen;
  std::vector<rs::Field> all;
  all.reserve(t.fields.size());
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const FieldInfo& f = t.fields[i];
    all.push_back(rs::Field{std::string(f.name), static_cast<int>(i), f.exported,
                            rtypeToStructType(f.type(), seen), std::string(f.tag)});
  }
  auto processed = rs::ProcessFields(all);
  if (!processed) {
    rs::TagError e = processed.error();
    // The tag parser is given only fields, so the struct's name is added to the error here.
    e.StructType = t.name;
    return Fail(Error::New(e.Error()));
  }
  std::vector<field> out;
  out.reserve(processed->fields.size());
  for (size_t k = 0; k < processed->fields.size(); ++k) {
    const auto& pf = processed->fields[k];
    const Tags& tags = processed->tags[k];
    // Index is the position in the declaration, while k counts the fields that were kept. If the
    // second of three is left out, k = 1 carries Index 2.
    const FieldInfo& f = t.fields[static_cast<size_t>(pf.Index)];
    const Type& ft = f.type();
    out.push_back(field{static_cast<size_t>(pf.Index), f.name, &ft, f.get,
                        &infoWhileGenerating(ft, tags), tags.Optional});
  }
  return out;
}

// Adds the place to a message, as in "... (struct field ns.Withdrawal.Index)".
Error structFieldError(const Type& t, const field& f, const Error& err) {
  return Errorf("{} (struct field {}.{})", err, t.name, f.name);
}

rlp::Kind typeNilKind(const Type& t, const Tags& tags) {
  std::unordered_map<const Type*, std::unique_ptr<rs::Type>> seen;
  const rs::Type* st = rtypeToStructType(t, seen);
  // A nil tag on the field decides; without one, the type's own default applies.
  rs::NilKind nk = tags.NilOK ? tags.NilKind : st->DefaultNilValue();
  switch (nk) {
    case rs::NilKind::String:
      return rlp::Kind::String;
    case rs::NilKind::List:
      return rlp::Kind::List;
    default:
      Panic("invalid nil kind value");
  }
}

}  // namespace kiv::ethdata::rlp
