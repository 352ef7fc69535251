#pragma once

// Text as the readers and the command line see it, written once so that
// they accept, refuse and show the same bytes:
//   text/utf8.hpp            the one UTF-8 layer: whole windows and files
//                            validated once, the non-ASCII characters of a
//                            line decoded where they occur, the description
//                            of the first fault, Unicode white space, and the
//                            lossy form of a path or a word as display text
//   text/number.hpp          the number grammar of the readers, the command
//                            line and the JSON reader, with the reason a text
//                            is refused
//   text/quote.hpp           a token quoted as a debug string; message text
//   text/unicode_tables.hpp  the generated character classes behind both
// Faults come back as values (a Fault, a Reason) that the caller words; no
// limits of its own.

#include "text/number.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
