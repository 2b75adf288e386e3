#include "repositories/json_columns.hpp"

#include "models/json.hpp"
#include "models/json_text.hpp"

#include <boost/json/array.hpp>

namespace marvolt::repositories {

std::string text_list_json(const std::vector<std::string>& items) { return models::write_text(items); }

std::string value_list_json(const std::vector<boost::json::value>& items) {
  boost::json::array arr;
  for (const auto& v : items) arr.push_back(models::sorted_keys(v));
  return models::serialize(arr);
}

std::vector<std::string> text_list_from_json(std::string_view text) {
  auto r = models::read_text<std::vector<std::string>>(text);
  return r ? std::move(*r) : std::vector<std::string>();
}

std::vector<boost::json::value> value_list_from_json(std::string_view text) {
  auto r = models::read_text<std::vector<boost::json::value>>(text);
  return r ? std::move(*r) : std::vector<boost::json::value>();
}

}  // namespace marvolt::repositories
