/*
 * Checks the built-in lists, the checksum format and the stop on damaged text. The first test
 * reads the global lists, so the word lists' Init must have run before it; the others work on the
 * stored text directly.
 */
#include "bip39/wordlists/wordlists.h"

#include <gtest/gtest.h>

namespace kiv::bip39::wordlists {
namespace {

TEST(WordLists, SplitIntoTheirWords) {
  // An empty first or last means that this end of the list is not compared.
  struct Case {
    const WordList* list;
    std::string_view name, first, last;
    size_t bytes;
  } cases[] = {
      {&English, "english", "abandon", "zoo", 13116},
      {&Spanish, "spanish", "a\xcc\x81" "baco", "zurdo", 13996},
      {&Czech, "czech", "abdikace", "zvyk", 14945},
      {&Italian, "italian", "abaco", "zuppa", 16033},
      {&ChineseSimplified, "chineseSimplified", "\xe7\x9a\x84", "\xe6\xad\x87", 8192},
      {&Japanese, "japanese", "", "", 26423},
      {&Korean, "korean", "", "", 37832},
      {&French, "french", "abaisser", "zoologie", 16777},
      {&ChineseTraditional, "chineseTraditional", "\xe7\x9a\x84", "", 8192},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.list->size(), 2048u) << c.name;
    // The Chinese size of 8192 is 2048 words of one three-byte character, each followed by a line
    // feed.
    EXPECT_EQ(StoredText(c.name).size(), c.bytes) << c.name;
    EXPECT_EQ(StoredText(c.name).back(), '\n') << c.name;
    if (!c.first.empty()) {
      EXPECT_EQ(c.list->front(), c.first) << c.name;
    }
    if (!c.last.empty()) {
      EXPECT_EQ(c.list->back(), c.last) << c.name;
    }
    for (const auto& w : *c.list) ASSERT_FALSE(w.empty()) << c.name;
  }
}

TEST(WordLists, ChecksumTextHasNoLeadingZeros) {
  EXPECT_EQ(ChecksumText(StoredText("japanese")), "acc1419");
  EXPECT_EQ(ChecksumText(""), "0");
  EXPECT_EQ(ChecksumText("123456789"), "cbf43926");
}

TEST(WordLists, DamagedListStops) {
  std::string english(StoredText("english"));
  // One changed byte is enough to alter the checksum. EXPECT_DEATH runs the call in a child
  // process, so the test itself carries on.
  english[0] = 'b';
  EXPECT_DEATH(CheckList("english", english, "c1dbd296"), "english checksum invalid");
  std::string japanese(StoredText("japanese"));
  japanese[0] ^= 1;
  // Computed here because the Japanese message must contain the checksum actually found.
  const std::string got = ChecksumText(japanese);
  EXPECT_DEATH(CheckList("japanese", japanese, "acc1419"), "japanese checksum invalid: " + got);
  CheckList("korean", StoredText("korean"), "4ef461eb");  // intact: returns
}

}  // namespace
}  // namespace kiv::bip39::wordlists
