/*
 * Decides which struct fields take part in the encoding and with which options. ProcessFields
 * finds the last public field, has parseTag read the tags of the public ones, drops those marked
 * "-", and then checks the order of what is left. The first problem ends the work and comes back
 * as a TagError. The fields and tags it returns are parallel lists, matched by position.
 */
#include "ethdata/rlp/internal/rlpstruct/rlpstruct.h"

#include <string_view>

#include <fmt/format.h>

#include "strconv/quote.h"

namespace kiv::ethdata::rlp::internal::rlpstruct {

NilKind Type::DefaultNilValue() const {
  switch (Kind) {
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Bool:
    case Kind::String:
      return NilKind::String;
    case Kind::Array:
    case Kind::Slice:
      // A Uint8 with its own encoder is not a byte here, so a slice of it counts as a list.
      if (Elem != nullptr && Elem->IsByte()) return NilKind::String;
      return NilKind::List;
    default:
      return NilKind::List;
  }
}

// StructType is left empty by the parser, and the text then reads "field X" in place of "S.X".
std::string TagError::Error() const {
  std::string where = StructType.empty() ? "field " + Field : StructType + "." + Field;
  return fmt::format("rlp: invalid struct tag {} for {} ({})", strconv::Quote(Tag), where, Err);
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<Tags, TagError> parseTag(const Field& field, int lastPublic) {
  Tags ts;
  auto fail = [&](std::string_view part, std::string err) {
    return std::unexpected(TagError{"", field.Name, std::string(part), std::move(err)});
  };
  std::string_view rest = field.Tag;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view part = Trim(rest.substr(0, comma));
    // Empty parts are skipped, so a field without a tag gets the defaults.
    if (part.empty()) {
    } else if (part == "-") {
      ts.Ignored = true;
    } else if (part == "nil" || part == "nilString" || part == "nilList") {
      if (field.Type == nullptr || field.Type->Kind != Kind::Ptr) {
        return fail(part, "field is not a pointer");
      }
      ts.NilOK = true;
      if (part == "nil") {
        // Follows the target: a pointer to Uint64 gives String, one to a struct gives List.
        ts.NilKind = field.Type->Elem->DefaultNilValue();
      } else {
        ts.NilKind = part == "nilString" ? NilKind::String : NilKind::List;
      }
    } else if (part == "optional") {
      // Both this branch and the one for "tail" test for the other option, so the pair is refused
      // in either order.
      if (ts.Tail) return fail(part, "also has \"tail\" tag");
      ts.Optional = true;
    } else if (part == "tail") {
      if (field.Index != lastPublic) return fail(part, "must be on last field");
      if (ts.Optional) return fail(part, "also has \"optional\" tag");
      if (field.Type == nullptr || field.Type->Kind != Kind::Slice) {
        return fail(part, "field type is not slice");
      }
      ts.Tail = true;
    } else {
      return fail(part, "unknown tag");
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ts;
}

std::expected<Processed, TagError> ProcessFields(const std::vector<Field>& all) {
  // Public fields tagged "-" count here as well, so a tail field followed by one is refused.
  int lastPublic = 0;
  for (const auto& f : all) {
    if (f.Exported) lastPublic = f.Index;
  }
  Processed out;
  for (const auto& f : all) {
    if (!f.Exported) continue;
    auto ts = parseTag(f, lastPublic);
    if (!ts) return std::unexpected(ts.error());
    if (ts->Ignored) continue;
    out.fields.push_back(f);
    out.tags.push_back(*ts);
  }
  // With A plain, B optional and C plain, the error is reported on C and names B, the first
  // optional field.
  std::string firstOptional;
  bool seenOptional = false;
  for (size_t i = 0; i < out.fields.size(); ++i) {
    if (out.tags[i].Optional || out.tags[i].Tail) {
      if (!seenOptional) firstOptional = out.fields[i].Name;
      seenOptional = true;
    } else if (seenOptional) {
      return std::unexpected(TagError{
          "", out.fields[i].Name, "",
          fmt::format("must be optional because preceding field {} is optional",
                      strconv::Quote(firstOptional))});
    }
  }
  return out;
}

}  // namespace kiv::ethdata::rlp::internal::rlpstruct
