#pragma once

#include <cstdint>
#include <vector>

#include "bytes/model.hpp"
#include "explicit_certificate/model.hpp"

namespace kyven::explicit_certificate::wire {

// The length of the payload, counted without building it.
std::uint64_t payload_size(const ExplicitReductionCertificate& certificate);

// Every byte of the encoding but its closing digest.
std::vector<std::uint8_t> encode_payload(const ExplicitReductionCertificate& certificate);

// SHA-256 of the payload, no tag, streamed without building the payload.
bytes::Digest compute_digest(const ExplicitReductionCertificate& certificate);

}  // namespace kyven::explicit_certificate::wire
