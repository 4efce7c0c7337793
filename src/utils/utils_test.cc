/*
 * Tests the in-place sort on both ID types, including the node package's own version, and the
 * pattern that picks error lines out of a text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ids/id.h"
#include "ids/short_id.h"
#include "node/utils/sort.h"
#include "utils/error_regex.h"
#include "utils/sort.h"

namespace kiv::utils {
namespace {

// Puts `lead` at the front and leaves the rest zero, so Short({1, 9}) is 1, 9 and eighteen zeros.
// `lead` may hold at most 20 bytes.
ids::ShortID Short(std::initializer_list<uint8_t> lead) {
  std::array<uint8_t, 20> b{};
  std::copy(lead.begin(), lead.end(), b.begin());
  return ids::ShortID(b);
}

TEST(Sort, ShortIDsByFirstDifferingByte) {
  // The repeated value must come out twice, since sorting drops no duplicates.
  std::vector<ids::ShortID> v = {Short({2}), Short({1, 9}), Short({1, 3}), Short({0, 0, 0, 1}),
                                 Short({1, 3})};
  Sort(v);
  std::vector<ids::ShortID> want = {Short({0, 0, 0, 1}), Short({1, 3}), Short({1, 3}),
                                    Short({1, 9}), Short({2})};
  EXPECT_EQ(v, want);
}

TEST(Sort, IDsAndTheNodeCopy) {
  std::vector<ids::ID> v = {ids::XChainID, ids::PChainID, ids::Empty, ids::CChainID};
  kiv::node::utils::Sort(v);
  std::vector<ids::ID> want = {ids::Empty, ids::CChainID, ids::PChainID, ids::XChainID};
  EXPECT_EQ(v, want);
  std::vector<ids::ID> none;
  Sort(none);
  EXPECT_TRUE(none.empty());
}

TEST(ErrorRegEx, FindsEveryLineMentioningError) {
  ASSERT_NE(errorRegEx, nullptr);
  std::string text = "ok line\nfirst ERROR here\nfine\nanother error: x\nlast";
  // A view into `text` that each match moves forward, which ends the loop; `text` has to outlive
  // it.
  re2::StringPiece in(text);
  std::string line;
  std::vector<std::string> found;
  while (re2::RE2::FindAndConsume(&in, *errorRegEx, &line)) found.push_back(line);
  EXPECT_EQ(found, (std::vector<std::string>{"first ERROR here", "another error: x"}));
}

}  // namespace
}  // namespace kiv::utils
