#pragma once
// The family names of the installed fonts, read from fontconfig, for the page's font
// pickers. The web view finds installed fonts by family name, so names are all it needs.

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace marvolt::fonts {

// One installed face as the font catalogue describes it.
struct FontFace {
  std::string family;
  std::string full_name;
};

// The names to offer for these faces: the family name trimmed of Unicode white space, or the
// full name when the family is blank, without blanks or duplicates, in ascending byte order.
std::vector<std::string> font_names(std::span<const FontFace> faces);

// Every installed face, in the catalogue's order. A fresh configuration is loaded on every
// call, so fonts installed while the program runs are seen at the next call. Blocks.
std::expected<std::vector<FontFace>, std::string> installed_faces();

// installed_faces() reduced by font_names(). Blocks.
std::expected<std::vector<std::string>, std::string> list_font_families();

}  // namespace marvolt::fonts
