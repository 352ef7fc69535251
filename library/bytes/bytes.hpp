#pragma once

// What every artifact family shares on the wire:
//   bytes/model.hpp    the envelope that opens an artifact, the 32-byte
//                      SHA-256 values that identify and bind it, their
//                      hexadecimal form, and the term of a sparse column
//   bytes/fields.hpp   the field operations every byte sink shares
//   bytes/writer.hpp   the big-endian writer (a family's encoder)
//   bytes/reader.hpp   the bounded reader (a family's decoder), its
//                      ReadError and the shared wording of its checks
//   bytes/sections.hpp the reader whose failed checks end the reading with
//                      the family's error, the one style of every decoder
//   bytes/contract.hpp what every binary format offers (encode, decode,
//                      envelope) and the default byte limit
//   bytes/digest.hpp   the tagged SHA-256 builder
//   bytes/staging.hpp  the staged digest of long runs of small fields
// A family adds its own model, messages and limits; a failed check becomes
// the family's error where read_sections ends the reading.

#include "bytes/contract.hpp"
#include "bytes/digest.hpp"
#include "bytes/fields.hpp"
#include "bytes/model.hpp"
#include "bytes/reader.hpp"
#include "bytes/sections.hpp"
#include "bytes/staging.hpp"
#include "bytes/writer.hpp"
