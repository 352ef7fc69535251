#pragma once

#include <cstdint>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "program/wire/primitives.hpp"

// The "KYVENPRG" reader (ProgramArtifact::decode) and its one nested step.
namespace kyven::program::wire::decode {

// Exactly byte_count bytes of the input read as "KYVENATL" under the nested
// atlas limits and the certificate limits; its failure ends the reading
// with "atlas artifact: {}".
atlas::wire::AtlasArtifact decode_atlas(primitives::Sections& in, std::uint64_t byte_count,
                                        const atlas::wire::AtlasLimits& limits,
                                        const certificate::CertificateLimits& certificate_limits);

}  // namespace kyven::program::wire::decode
