#pragma once

// Certificates the verification, composition and format tests share: small
// hand-made ones whose every field is known, and random flag complexes with
// random protected vertices.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/writer.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/wire/encode.hpp"

namespace kyven::testing_support::relative_certificates {

namespace ri = kyven::relative_interface;
using distances::SparseDistanceMatrix;
using distances::Triplet;

inline SparseDistanceMatrix graph_of(std::uint64_t n, const std::vector<Triplet>& triplets) {
  auto built = SparseDistanceMatrix::from_triplets(n, triplets);
  EXPECT_TRUE(built.has_value());
  return *built;
}

inline core::model::RipsParameters run_of(std::uint64_t max_dim, std::uint32_t p,
                                          std::optional<double> threshold = std::nullopt) {
  core::model::RipsParameters run;
  run.max_dim = max_dim;
  run.modulus = p;
  run.threshold = threshold;
  return run;
}

inline ri::RelativeInterfaceCertificate built(const SparseDistanceMatrix& graph,
                                              const core::model::RipsParameters& run,
                                              std::vector<std::uint64_t> protected_vertices = {}) {
  auto made = ri::RelativeInterfaceCertificate::build(graph, run, protected_vertices,
                                                      certificate::CertificateLimits{});
  EXPECT_TRUE(made.has_value()) << made.error().message;
  return *made;
}

// The triangle 0-1 (1.0), 1-2 (2.0), 0-2 (3.0) up to its 2-cell over Z/3:
// one cancellation, a core of three vertices and two edges.
inline ri::RelativeInterfaceCertificate triangle(std::uint32_t p = 3) {
  return built(graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 3.0}}), run_of(1, p));
}

// The path 0-1-2 in dimension 0: five input cells, nothing cancels.
inline ri::RelativeInterfaceCertificate path() {
  return built(graph_of(3, {{0, 1, 1.0}, {1, 2, 2.0}}), run_of(0, 3));
}

// The 4-cycle of distinct weights in dimension 0 over Z/5: its last edge
// reduces by additions, so its change column has several terms.
inline ri::RelativeInterfaceCertificate square() {
  return built(graph_of(4, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 3.0}, {0, 3, 4.0}}), run_of(0, 5));
}

// Four vertices, every edge 1.0, up to triangles protecting 3: triangles
// cancel with edges of their own grade.
inline ri::RelativeInterfaceCertificate flat_tetrahedron() {
  return built(graph_of(4, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 3, 1.0},
                            {2, 3, 1.0}}),
               run_of(1, 3), {3});
}

// Random graphs of few weights, every field and dimension the builders take.
inline std::vector<ri::RelativeInterfaceCertificate> random_certificates(int rounds,
                                                                         std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::uint32_t moduli[] = {2, 3, 5};
  std::vector<ri::RelativeInterfaceCertificate> out;
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t n = 1 + round % 7;
    std::uniform_int_distribution<int> weight(0, 3);
    std::bernoulli_distribution present(0.7);
    std::vector<Triplet> triplets;
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = i + 1; j < n; ++j) {
        if (present(random)) {
          triplets.push_back({i, j, weight(random) * 0.5});
        }
      }
    }
    std::vector<std::uint64_t> protected_vertices;
    for (std::uint64_t v = 0; v < n; ++v) {
      if (round % 3 != 0 && random() % 2 == 0) {
        protected_vertices.push_back(v);
      }
    }
    const std::optional<double> threshold =
        round % 4 == 3 ? std::optional<double>(1.0) : std::nullopt;
    out.push_back(built(graph_of(n, triplets), run_of(round % 3, moduli[round % 3], threshold),
                        protected_vertices));
  }
  return out;
}

// The fields as held, whether or not they verify.
inline std::vector<std::uint8_t> raw_bytes(const ri::RelativeInterfaceCertificate& held) {
  bytes::ByteWriter out;
  ri::wire::encode::write_certificate(out, held);
  return std::move(out).take();
}

}  // namespace kyven::testing_support::relative_certificates
