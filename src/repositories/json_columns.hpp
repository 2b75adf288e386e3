#pragma once
// JSON list columns (tag lists, snippet parameters, jump-host ids): written compact, read
// leniently: a text that is not an array of the expected kind reads as an empty list.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace marvolt::repositories {

std::string text_list_json(const std::vector<std::string>& items);
// Object members inside the values are written in ascending byte order of their keys.
std::string value_list_json(const std::vector<boost::json::value>& items);

std::vector<std::string> text_list_from_json(std::string_view text);
std::vector<boost::json::value> value_list_from_json(std::string_view text);

}  // namespace marvolt::repositories
