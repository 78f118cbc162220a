#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pistaro::net {

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is. In a query '+' is a
// space as forms send it; in a path it is itself.
std::string percent_decode(std::string_view text, bool plus_is_space);
// "a=1&b=x%20y&c" as [("a","1"), ("b","x y"), ("c","")], in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
// ASCII comparison without regard to case, as header names are compared.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace pistaro::net
