#pragma once

#include <string>
#include <string_view>

namespace kyven::text {

// The token between double quotes, escaped as a debug string is: \" \\ \0 \t
// \r \n, other control, unprintable and combining characters as \u{hex}; an
// invalid sequence shows as U+FFFD, as in the lossy form.
std::string quoted(std::string_view token);

}  // namespace kyven::text
