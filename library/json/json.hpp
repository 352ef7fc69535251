#pragma once

// The JSON of every document the library writes or reads back; each
// document's model, encoder and decoder live with its family (the class
// record in classes/record.hpp):
//   json/writer.hpp  the writer: its layouts and its two float forms
//   json/reader.hpp  the pull reader, its positioned Error and the depth
//                    limit its caller sets; numbers take their values by the
//                    text module's rule (text/number.hpp)
//   json/typed.hpp   typed reading: the values of records, tuples,
//                    sequences, optional values and numbers, each refused
//                    where it stands with a schema-driven reader's message
// No limits of its own besides the depth the caller sets.

#include "json/reader.hpp"
#include "json/typed.hpp"
#include "json/writer.hpp"
