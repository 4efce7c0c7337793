// The registry: one writer and one decoder per (type, field tags), built on
// first use and kept for the life of the process. Lookups take no lock;
// building is serialised and published all at once.
#ifndef KIV_ETHDATA_RLP_TYPECACHE_H_
#define KIV_ETHDATA_RLP_TYPECACHE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ethdata/rlp/internal/rlpstruct/rlpstruct.h"
#include "ethdata/rlp/kind.h"
#include "ethdata/rlp/type.h"

namespace kiv::ethdata::rlp {

class Stream;
class encBuffer;

using Tags = internal::rlpstruct::Tags;

// A value that holds other values (a list, an array, a struct, a pointer, a
// dynamic value): its part of the encoding or decoding loop, defined by the
// encoder and the decoder.
struct writeStep;
struct decodeStep;

// Writers and decoders handle a scalar in one call; values holding other
// values are handled by one loop each that keeps the open values on the
// heap, so that the nesting depth of a value does not decide how much
// thread stack encoding or decoding it takes.
struct writer {
  std::function<Result<void>(const void*, encBuffer&)> leaf;
  std::shared_ptr<const writeStep> step;
  explicit operator bool() const { return leaf || step; }
};
struct decoder {
  std::function<Result<void>(Stream&, void*)> leaf;
  std::shared_ptr<const decodeStep> step;
  explicit operator bool() const { return leaf || step; }
};

// One entry. A type that cannot be written or decoded keeps the error.
struct typeinfo {
  decoder dec;
  std::optional<Error> decoderErr;
  writer wr;
  std::optional<Error> writerErr;
};

// A struct field as the builders see it.
struct field {
  size_t index;  // position among the declared fields
  std::string_view name;
  const Type* type;
  void* (*get)(void*);
  const typeinfo* info;  // the field type's entry under the field's tags
  bool optional;
};

// The entry of a type with empty tags.
const typeinfo& info(const Type& t);
// For builders only, while an entry is being built: the entry of (t, tags),
// possibly still being filled when t refers to itself.
const typeinfo& infoWhileGenerating(const Type& t, const Tags& tags);

// Runs an entry's writer or decoder; an entry that failed to build gives
// its error.
Result<void> runWriter(const typeinfo& ti, const void* v, encBuffer& w);
// Runs a built writer; defined by the encoder.
Result<void> runWriter(const writer& wr, const void* v, encBuffer& w);
Result<void> runDecoder(const typeinfo& ti, Stream& s, void* v);
// Runs a built decoder; defined by the decoder.
Result<void> runDecoder(const decoder& d, Stream& s, void* v);

// The fields of a struct that take part in the encoding, in order.
Result<std::vector<field>> structFields(const Type& t);
// "<err> (struct field <struct>.<field>)"
Error structFieldError(const Type& t, const field& f, const Error& err);
// The kind of an absent pointer to t: String or List.
rlp::Kind typeNilKind(const Type& t, const Tags& tags);

// Builders, defined by the encoder and the decoder.
Result<writer> makeWriter(const Type& t, const Tags& tags);
Result<decoder> makeDecoder(const Type& t, const Tags& tags);

// The number of published entries for t, over all tags.
size_t typeCacheEntries(const Type& t);

}  // namespace kiv::ethdata::rlp

#endif  // KIV_ETHDATA_RLP_TYPECACHE_H_
