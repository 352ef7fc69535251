#pragma once

#include "bytes/model.hpp"
#include "bytes/reader.hpp"

// "KYVENRI", the one binary form of a relative interface certificate (its
// envelope is RelativeInterfaceCertificate::envelope): the envelope, then the protected vertices, the input cells, the cancellation
// log, the core, its reduction, the bars and the stored digest, nothing
// between and nothing after. The writer is encode.hpp, the reader decode.hpp.
namespace kyven::relative_interface::wire {

inline constexpr char unsupported_envelope[] =
    "relative interface has unsupported magic, version, or scalar codec";

// The family words every check of the reader its own way and names no byte
// positions.
inline constexpr bytes::ReaderWording wording{
    .byte_limit = "relative interface has {} bytes, above the limit {}",
    .wrong_magic = unsupported_envelope,
    .version = unsupported_envelope,
    .scalar_codec = unsupported_envelope,
    .truncated = "relative interface is truncated",
    .position_overflow = "relative byte position overflows",
    .count_limit = "relative {} {} exceeds the limit {}",
    .trailing = "relative interface has trailing bytes",
};

}  // namespace kyven::relative_interface::wire
