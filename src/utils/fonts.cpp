#include "utils/fonts.hpp"

#include "runtime/text.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <set>

namespace marvolt::fonts {
namespace {

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The first value of a string property; a face may carry several (one per language), and
// the first is the catalogue's primary name.
std::string first_string(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

}  // namespace

std::vector<std::string> font_names(std::span<const FontFace> faces) {
  // std::set<std::string> orders by char_traits<char>::compare, which compares as unsigned
  // char: the plain order of the UTF-8 bytes.
  std::set<std::string> names;
  for (const auto& face : faces) {
    auto family = text::trim_unicode(face.family);
    if (!family.empty()) {
      names.emplace(family);
      continue;
    }
    auto full = text::trim_unicode(face.full_name);
    if (!full.empty()) names.emplace(full);
  }
  return {names.begin(), names.end()};
}

std::expected<std::vector<FontFace>, std::string> installed_faces() {
  std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
  if (!config) return std::unexpected("fontconfig could not load its configuration");
  std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(
      FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_FILE, FC_INDEX, nullptr));
  if (!pattern || !objects) return std::unexpected("fontconfig ran out of memory");
  // Fontconfig lists only faces it could scan: damaged files are already left out here.
  std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), pattern.get(), objects.get()));
  if (!set) return std::unexpected("fontconfig could not list the installed fonts");
  std::vector<FontFace> faces;
  faces.reserve(static_cast<std::size_t>(set->nfont));
  for (int i = 0; i < set->nfont; ++i) {
    faces.push_back({first_string(set->fonts[i], FC_FAMILY), first_string(set->fonts[i], FC_FULLNAME)});
  }
  return faces;
}

std::expected<std::vector<std::string>, std::string> list_font_families() {
  auto faces = installed_faces();
  if (!faces) return std::unexpected(std::move(faces.error()));
  return font_names(*faces);
}

}  // namespace marvolt::fonts
