#include "vextil/src/utils/search.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vextil/tests/support/values.h"

namespace vextil {
namespace {

using testing::repeat;

constexpr std::size_t npos = std::string_view::npos;

// Every text of up to eight letters over {a, b}, every needle of up to four,
// every start: the answers of `std::string_view::find`.
TEST(FindSubstring, AgreesWithFindOnAllShortTexts) {
  std::vector<std::string> texts{""};
  for (std::size_t i = 0; i < texts.size() && texts[i].size() < 8; ++i) {
    texts.push_back(texts[i] + "a");
    texts.push_back(texts[i] + "b");
  }
  for (const std::string& text : texts) {
    for (const std::string& needle : texts) {
      if (needle.size() > 4) break;
      for (std::size_t from = 0; from <= text.size() + 1; ++from) {
        ASSERT_EQ(find_substring(text, needle, from), std::string_view(text).find(needle, from))
            << '"' << text << "\" \"" << needle << "\" from " << from;
      }
    }
  }
}

// Texts long enough for the plain search to give up and hand over to the
// two-way search, with the needle placed before, at and after that point.
TEST(FindSubstring, AgreesWithFindWhereThePlainSearchGivesUp) {
  struct Case {
    std::string text;
    std::string needle;
  };
  std::vector<Case> cases;
  for (std::size_t at : {0, 1, 7, 64, 300, 1000, 3000}) {
    cases.push_back({std::string(at, 'a') + repeat("a", 60) + "b" + std::string(200, 'a'),
                     repeat("a", 60) + "b"});
    cases.push_back(
        {repeat("ab", at) + repeat("ab", 40) + "c" + repeat("ab", 100), repeat("ab", 40) + "c"});
    cases.push_back({std::string(at, 'a') + "b" + std::string(500, 'a'), "b" + repeat("a", 300)});
  }
  cases.push_back({std::string(5000, 'a'), std::string(1000, 'a') + "b"});
  // Random texts over two letters, with needles cut from the texts, so that
  // most needles occur, some of them many times.
  std::mt19937 generator(7);
  for (int i = 0; i < 200; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 4000)(generator), 'a');
    for (char& c : text) c = generator() % 8 == 0 ? 'b' : 'a';
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, text.size())(generator);
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 400)(generator);
    cases.push_back({text, text.substr(start, length) + (i % 3 == 0 ? "b" : "")});
  }
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    for (std::size_t from = 0; from != npos;) {
      const std::size_t expected = text.find(c.needle, from);
      ASSERT_EQ(find_substring(text, c.needle, from), expected)
          << "text of " << text.size() << " bytes, needle of " << c.needle.size() << ", from "
          << from;
      from = expected == npos ? npos : expected + 1;
    }
  }
}

}  // namespace
}  // namespace vextil
