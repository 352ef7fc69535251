#pragma once

// What every artifact family shares on the wire:
//   bytes/model.hpp    the envelope that opens an artifact, the 32-byte
//                      SHA-256 values that identify and bind it, their
//                      hexadecimal form, and the term of a sparse column
//   bytes/fields.hpp   the field operations every byte sink shares
//   bytes/writer.hpp   the big-endian writer (a family's encoder)
//   bytes/reader.hpp   the bounded reader (a family's decoder), its
//                      ReadError and the shared wording of its checks
//   bytes/digest.hpp   the tagged SHA-256 builder
//   bytes/staging.hpp  the staged digest of long runs of small fields
// A family adds its own model, messages and limits; a read failure becomes
// the family's error where it leaves the reader.

#include "bytes/digest.hpp"
#include "bytes/fields.hpp"
#include "bytes/model.hpp"
#include "bytes/reader.hpp"
#include "bytes/staging.hpp"
#include "bytes/writer.hpp"
