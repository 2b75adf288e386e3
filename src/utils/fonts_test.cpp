/*
 * Feeds hand-written faces to font_names and compares whole result lists, so that order,
 * duplicates and omissions are checked together, whatever fonts the machine has.
 */
#include "utils/fonts.hpp"

#include <gtest/gtest.h>

namespace marvolt::fonts {
namespace {

TEST(FontNames, OneEntryPerFamilyInByteOrder) {
  // In the byte order case, É starts with byte C3 in UTF-8 and 文 with E6, so both sort after the
  // ASCII letters. "Zapf" comes before "arial" because Z is 5A and a is 61.
  const struct {
    const char* what;
    std::vector<FontFace> faces;
    std::vector<std::string> names;
  } cases[] = {
      {"four styles of one family",
       {{"Cantarell", "Cantarell Regular"},
        {"Cantarell", "Cantarell Bold"},
        {"Cantarell", "Cantarell Italic"},
        {"Cantarell", "Cantarell Bold Italic"}},
       {"Cantarell"}},
      {"blank family falls back to the full name; both blank is left out",
       {{"", "Lonely Face"}, {" \t\u3000", "Spaced Face"}, {"", ""}, {"  ", "\u00a0"}},
       {"Lonely Face", "Spaced Face"}},
      {"family wins over full name even when both are set",
       {{"Serif", "Serif Bold"}}, {"Serif"}},
      {"bytes order: upper case, lower case, then CJK; case variants stay apart",
       {{"文泉驿", ""}, {"arial", ""}, {"Arial", ""}, {"Zapf", ""}, {"\u00c9lan", ""}},
       {"Arial", "Zapf", "arial", "\u00c9lan", "文泉驿"}},
      {"names are trimmed before they are compared",
       {{" Noto Sans ", ""}, {"Noto Sans", ""}}, {"Noto Sans"}},
      {"nothing installed", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(font_names(c.faces), c.names) << c.what;
}

}  // namespace
}  // namespace marvolt::fonts
