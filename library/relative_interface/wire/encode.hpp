#pragma once

#include "bytes/writer.hpp"
#include "relative_interface/model.hpp"

namespace kyven::relative_interface::wire::encode {

// A cell block: the list count, then per list its cell count and per cell
// its key, grade bits and boundary terms (face key, coefficient).
void encode_cells(bytes::ByteWriter& out, const CellLists& cells);

// Every field as held, unverified and without the byte limit: the body of
// RelativeInterfaceCertificate::encode.
void write_certificate(bytes::ByteWriter& out, const RelativeInterfaceCertificate& held);

}  // namespace kyven::relative_interface::wire::encode
