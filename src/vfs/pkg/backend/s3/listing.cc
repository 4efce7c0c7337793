/*
 * Turns the XML of S3 replies into plain structs. Both parsers go through Root, which loads the
 * bytes and yields the document element, then check that element's name before reading its
 * children. A bad listing is an error, while a bad error body is just nullopt.
 */
#include "vfs/pkg/backend/s3/listing.h"

#include <pugixml.hpp>

#include "strconv/quote.h"

namespace kiv::vfs::pkg::backend::s3 {
namespace {

constexpr size_t kMaxErrorField = 512;

// The returned node is a handle into doc, so the caller must keep doc alive while using it.
Result<pugi::xml_node> Root(pugi::xml_document& doc, std::string_view xml) {
  // No DOCTYPE handling and no entity expansion beyond the XML built-ins.
  pugi::xml_parse_result r =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    return Fail(Errorf("malformed XML at offset {}: {}", r.offset, r.description()));
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return Fail(Error::New("malformed XML: no root element"));
  return root;
}

std::string Field(std::string_view s) {
  std::string out(s.substr(0, kMaxErrorField));
  for (char& c : out) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed
    // and would be blanked too.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

Result<ListPage> ParseListPage(std::string_view xml) {
  pugi::xml_document doc;
  auto root = Root(doc, xml);
  if (!root) return Fail(root.error());
  if (std::string_view(root->name()) != "ListBucketResult") {
    return Fail(Errorf("unexpected root element {}", strconv::Quote(root->name())));
  }
  ListPage page;
  for (pugi::xml_node c = root->child("Contents"); c; c = c.next_sibling("Contents")) {
    page.keys.emplace_back(c.child_value("Key"));
  }
  // A missing or empty element counts as false.
  std::string_view truncated = root->child_value("IsTruncated");
  if (truncated == "true") {
    page.truncated = true;
  } else if (!truncated.empty() && truncated != "false") {
    return Fail(Errorf("IsTruncated is {}", strconv::Quote(Field(truncated))));
  }
  page.next_token = root->child_value("NextContinuationToken");
  return page;
}

std::optional<ServiceError> ParseErrorBody(std::string_view xml) {
  pugi::xml_document doc;
  auto root = Root(doc, xml);
  if (!root || std::string_view(root->name()) != "Error") return std::nullopt;
  return ServiceError{Field(root->child_value("Code")), Field(root->child_value("Message"))};
}

}  // namespace kiv::vfs::pkg::backend::s3
