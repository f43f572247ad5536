// A text quoted for a line a person reads: no byte of it can end the line or
// steer the terminal, and every other byte stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

TEST(Quoted, ShowsControlCharactersAndKeepsEveryOtherByte) {
  struct Case {
    std::string text, quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"ST6000NM0024-1HT17Z ", "\"ST6000NM0024-1HT17Z \""},
      {"a\nb\rc\td", "\"a\\x0Ab\\x0Dc\\x09d\""},
      {std::string("nul\0", 4) + "\x1B[2J\x7F", "\"nul\\x00\\x1B[2J\\x7F\""},
      {"C1 \xC2\x85 and \xC2\x9F", "\"C1 \\x85 and \\x9F\""},                    // NEL, APC
      {"\xC2\xA0 \xC3\xA9 \xE2\x82\xAC", "\"\xC2\xA0 \xC3\xA9 \xE2\x82\xAC\""},  // printable UTF-8 as it is
      {"\xFF\xC2", "\"\xFF\xC2\""},                                              // not UTF-8: passed on
      {"\"quoted\" \\", "\"\"quoted\" \\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(common::Quoted(c.text), c.quoted);
  }
}

}  // namespace
