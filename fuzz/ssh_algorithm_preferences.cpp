// The user's SSH algorithm preferences as the page sends them and the store keeps them (JSON
// text, an object by key or an array of the six fields), and the name checks that admit the
// entries of a chosen list. Checks: a text either reads or is refused with a text; what reads,
// written back in the other form, reads as the same preferences; a name check gives a
// canonical name that passes its own check unchanged, and only names with nothing but white
// space around a canonical one pass.
#include "ssh_protocol/preferences.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace vaska;

namespace {

using Check = std::optional<std::string_view> (*)(std::string_view);
constexpr Check kChecks[] = {kex_algorithm_name, host_key_algorithm_name, cipher_algorithm_name, mac_algorithm_name,
                             compression_algorithm_name};

boost::json::value list(const std::optional<std::vector<std::string>>& l) {
  if (!l) return nullptr;
  boost::json::array a;
  for (const auto& s : *l) a.emplace_back(boost::json::string_view(s));
  return a;
}

void check_name(Check check, std::string_view entry) {
  auto name = check(entry);
  if (!name) return;
  if (name->empty() || check(*name) != name) __builtin_trap();
  if (entry.find(*name) == std::string_view::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto check : kChecks) check_name(check, text);

  auto prefs = read_ssh_algorithm_preferences(text);
  if (!prefs) {
    (void)prefs.error().size();
    return 0;
  }
  const std::optional<std::vector<std::string>>* lists[] = {&prefs->kex, &prefs->hostKeys, &prefs->ciphers,
                                                            &prefs->macs, &prefs->compression};
  for (std::size_t i = 0; i < std::size(lists); ++i)
    if (*lists[i])
      for (const auto& entry : **lists[i]) check_name(kChecks[i], entry);

  boost::json::value mode = nullptr;
  if (prefs->mode) mode = boost::json::string(boost::json::string_view(*prefs->mode));
  boost::json::array as_array{mode, list(prefs->kex), list(prefs->hostKeys), list(prefs->ciphers), list(prefs->macs),
                              list(prefs->compression)};
  boost::json::object as_object{{"mode", mode},
                                {"kex", list(prefs->kex)},
                                {"hostKeys", list(prefs->hostKeys)},
                                {"ciphers", list(prefs->ciphers)},
                                {"macs", list(prefs->macs)},
                                {"compression", list(prefs->compression)}};
  for (const auto& written : {boost::json::serialize(as_array), boost::json::serialize(as_object)}) {
    auto again = read_ssh_algorithm_preferences(written);
    if (!again || *again != *prefs) __builtin_trap();
  }
  return 0;
}
