#pragma once

// What the program artifact and trace tests share: artifacts of the small
// update programs, and comparisons that say what differs.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "program/update_fixtures.hpp"
#include "program/wire/model.hpp"

namespace kyven::program_wire_test {

using namespace kyven::program_test;
using program::wire::ProgramArtifact;
using Bytes = std::vector<std::uint8_t>;

inline const certificate::CertificateLimits standard_certificates{};

// The artifact of a graph's program and the live program.
inline std::pair<ProgramArtifact, PersistenceProgram> artifact_of(const SparseDistanceMatrix& graph,
                                                                  std::optional<double> threshold,
                                                                  std::uint32_t modulus = 2) {
  auto compiled = ProgramArtifact::compile(graph, program_parameters(threshold, 1, modulus),
                                           standard_certificates);
  EXPECT_TRUE(compiled) << compiled.error().display();
  return compiled ? std::move(*compiled) : std::pair<ProgramArtifact, PersistenceProgram>{};
}

inline Bytes encoded(const ProgramArtifact& artifact) {
  auto bytes = artifact.encode();
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? std::move(*bytes) : Bytes{};
}

// One triangle and a pendant edge: the smallest program with an atom.
inline Graph triangle() { return {4, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}, {2, 3, 1.5}}}; }

// A tree: a program without atoms.
inline Graph path() { return {4, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 0.5}}}; }

inline void put_u64(Bytes& bytes, std::uint64_t at, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) {
    bytes.at(at + k) = static_cast<std::uint8_t>(value >> (56 - 8 * k));
  }
}

inline std::uint64_t get_u64(const Bytes& bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (int k = 0; k < 8; ++k) value = value << 8 | bytes.at(at + k);
  return value;
}

}  // namespace kyven::program_wire_test
