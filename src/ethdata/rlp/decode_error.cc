/*
 * Builds decode errors and lets their path grow from the inside out. An error starts with no path;
 * each addErrorContext call then takes the stored parts out, adds one piece and builds the text
 * anew. The parts sit in the error's causes at fixed places: mark, message, type name, then path
 * pieces.
 */
#include "ethdata/rlp/decode_error.h"

#include <vector>

#include <fmt/format.h>

#include "ethdata/rlp/errors.h"

namespace kiv::ethdata::rlp {
namespace {

// A decode error is kept as an Error whose causes are this mark, the
// message, the type name and the path pieces, innermost first.
constexpr Sentinel decodeErrorMark{"rlp: decode error"};

bool isMarked(const Error& err) {
  auto c = err.causes();
  // The size test comes first because c[0] is read here and callers index c[1] and c[2] without
  // checking again.
  return c.size() >= 3 && c[0].Is(decodeErrorMark) && err.Is(decodeErrorMark);
}

Error build(std::string_view msg, std::string_view typ, std::vector<std::string> ctx) {
  std::string text = fmt::format("rlp: {} for {}", msg, typ);
  if (!ctx.empty()) {
    text += ", decoding into ";
    // Stored innermost first but printed outermost first: "[1]", ".Items", "(S)" reads as
    // (S).Items[1].
    for (auto it = ctx.rbegin(); it != ctx.rend(); ++it) text += *it;
  }
  std::vector<Error> causes{Error(decodeErrorMark), Error::New(std::string(msg)),
                            Error::New(std::string(typ))};
  for (auto& p : ctx) causes.push_back(Error::New(std::move(p)));
  return Error::Wrap(std::move(text), std::move(causes));
}

}  // namespace

Error newDecodeError(std::string_view msg, std::string_view typ) { return build(msg, typ, {}); }

bool IsDecodeError(const Error& err) { return isMarked(err); }

size_t decodeErrorContextSize(const Error& err) {
  return isMarked(err) ? err.causes().size() - 3 : 0;
}

Error addErrorContext(const Error& err, std::string_view piece) {
  if (!isMarked(err)) return err;
  auto c = err.causes();
  std::vector<std::string> ctx;
  for (size_t i = 3; i < c.size(); ++i) ctx.emplace_back(c[i].message());
  ctx.emplace_back(piece);
  return build(c[1].message(), c[2].message(), std::move(ctx));
}

// A matched error is replaced by one that does not carry the sentinel among its causes. An error
// matching none of these, such as ErrEOF, keeps its identity.
Error wrapStreamError(const Error& err, std::string_view typ) {
  if (err.Is(ErrCanonInt)) return newDecodeError("non-canonical integer (leading zero bytes)", typ);
  if (err.Is(ErrCanonSize)) return newDecodeError("non-canonical size information", typ);
  if (err.Is(ErrExpectedList)) return newDecodeError("expected input list", typ);
  if (err.Is(ErrExpectedString)) return newDecodeError("expected input string or byte", typ);
  if (err.Is(errUintOverflow)) return newDecodeError("input string too long", typ);
  if (err.Is(errNotAtEOL)) return newDecodeError("input list has too many elements", typ);
  return err;
}

}  // namespace kiv::ethdata::rlp
