#pragma once

#include <string>
#include <string_view>

namespace kyven::text {

// The token between double quotes, escaped as a debug string is: \" \\ \0 \t
// \r \n, other control, unprintable and combining characters as \u{hex}; an
// invalid sequence shows as U+FFFD, as in the lossy form.
std::string quoted(std::string_view token);

// The text as a message shows it without quotes: the lossy form with only
// the control and unprintable characters escaped, in the forms quoted uses
// (\0 \t \r \n, else \u{hex}). Everything else, quotes and backslashes
// included, stays as it is, so an ordinary name shows unchanged, while no
// line break, escape sequence or NUL from outside reaches a terminal.
std::string visible(std::string_view text);

}  // namespace kyven::text
