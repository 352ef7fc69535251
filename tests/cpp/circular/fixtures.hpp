#pragma once

// Graphs, cocycles and an independent reader of "KYVENCC" for the circular
// coordinate tests.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "circular/api.hpp"
#include "circular/artifact/model.hpp"
#include "core/model.hpp"
#include "distances/sparse.hpp"
#include "support/graphs.hpp"

namespace kyven::circular_test {

using circular::model::CircularClassTerm;
using circular::model::CircularCoordinate;
using circular::model::CircularCoordinateOptions;
using circular::model::Cocycle;
using circular::model::CocycleRow;
using circular::model::CocycleTerm;
using circular::model::IntegralCocycleTerm;
using distances::SparseDistanceMatrix;
using distances::Triplet;
using Edge = std::pair<std::uint64_t, std::uint64_t>;

using testing_support::graph_of;
using testing_support::outcome;
using testing_support::unit_graph;

// The 4-cycle 0-1-2-3-0 with unit edges, and its class as the one term (0, 1).
inline SparseDistanceMatrix four_cycle() { return unit_graph(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}); }
inline Cocycle four_cycle_cocycle(std::uint32_t p = 47) { return Cocycle{{{0, 1, 1}}, 1.0, p}; }

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// n points around the unit circle at increasing angles with angle and radius
// noise, and the graph of the pairs within `scale`.
struct NoisyCircle {
  std::vector<double> angles;
  SparseDistanceMatrix graph;
};

inline NoisyCircle noisy_circle(std::uint64_t n, double scale, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_real_distribution<double> radial(0.9, 1.1);
  NoisyCircle circle;
  std::vector<std::pair<double, double>> points;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double angle = 2 * std::numbers::pi * (static_cast<double>(i) + jitter(random)) / n;
    const double radius = radial(random);
    circle.angles.push_back(angle);
    points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
  }
  std::vector<Triplet> triplets;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = i + 1; j < n; ++j) {
      const double d = std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
      if (d <= scale) triplets.push_back({i, j, d});
    }
  }
  circle.graph = graph_of(n, triplets);
  return circle;
}

// The rows of the edges that cross the angle 0 upwards, each +1: a cocycle
// of the circle's class whenever no active edge spans half the circle.
inline std::vector<CocycleRow> crossing_rows(const NoisyCircle& circle, double scale) {
  std::vector<CocycleRow> rows;
  circle.graph.for_each_triplet([&](const Triplet& t) {
    if (t.d <= scale) {
      const double a = circle.angles[t.i];
      const double b = circle.angles[t.j];
      if (std::fabs(a - b) > std::numbers::pi) rows.push_back(a > b ? CocycleRow{t.i, t.j, 1} : CocycleRow{t.j, t.i, 1});
    }
    return true;
  });
  return rows;
}

}  // namespace kyven::circular_test

namespace kyven::circular_test {

// A "KYVENCC" artifact as read back field by field, without the library's
// reader or writer.
struct DecodedCoordinate {
  std::vector<std::uint8_t> space_id;
  std::uint32_t multiplier = 0;
  std::uint64_t period = 0;
  std::vector<CocycleTerm> cocycle_terms;
  std::vector<IntegralCocycleTerm> lift_terms;
  std::vector<CircularClassTerm> class_terms;
  std::vector<double> potential;
};

struct DecodedState {
  std::uint64_t vertex_count = 0;
  std::vector<Edge> active_edges;
  std::optional<DecodedCoordinate> coordinate;
};

struct DecodedContinuation {
  std::uint8_t kind_code = 0;
  std::vector<CircularClassTerm> new_terms;
  std::vector<std::vector<CircularClassTerm>> ambiguity;
};

struct DecodedArtifact {
  std::uint16_t version = 0;
  std::uint8_t codec = 0;
  std::uint32_t modulus = 0;
  double scale = 0.0;
  double tolerance = 0.0;
  std::vector<DecodedState> states;
  std::optional<DecodedContinuation> continuation;
  std::vector<std::uint8_t> digest;
};

// Reads big-endian fields; any read past the end or an unknown tag makes the
// whole decode fail.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::uint64_t read(int width) {
    if (at_ + width > bytes_.size()) throw std::out_of_range("artifact ends early");
    std::uint64_t value = 0;
    for (int k = 0; k < width; ++k) value = value << 8 | bytes_[at_++];
    return value;
  }
  std::vector<std::uint8_t> take(std::size_t count) {
    if (at_ + count > bytes_.size()) throw std::out_of_range("artifact ends early");
    std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + count);
    at_ += count;
    return out;
  }
  std::uint8_t tag() {
    const auto value = static_cast<std::uint8_t>(read(1));
    if (value > 1) throw std::runtime_error("unknown tag");
    return value;
  }
  std::vector<CircularClassTerm> class_terms() {
    std::vector<CircularClassTerm> terms(count(12));
    for (auto& term : terms) {
      term.index = read(8);
      term.coefficient = static_cast<std::uint32_t>(read(4));
    }
    return terms;
  }
  // A count whose records of `width` bytes must fit in what is left.
  std::uint64_t count(std::uint64_t width) {
    const std::uint64_t n = read(8);
    if (width != 0 && n > (bytes_.size() - at_) / width) throw std::out_of_range("count too large");
    return n;
  }
  std::size_t position() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

inline DecodedArtifact decode_artifact(const std::vector<std::uint8_t>& bytes) {
  Cursor in(bytes);
  DecodedArtifact artifact;
  const auto magic = in.take(8);
  if (std::string(magic.begin(), magic.end()) != std::string("KYVENCC\0", 8)) throw std::runtime_error("magic");
  artifact.version = static_cast<std::uint16_t>(in.read(2));
  artifact.codec = static_cast<std::uint8_t>(in.read(1));
  artifact.modulus = static_cast<std::uint32_t>(in.read(4));
  artifact.scale = std::bit_cast<double>(in.read(8));
  artifact.tolerance = std::bit_cast<double>(in.read(8));
  const std::uint64_t states = in.read(8);
  if (states != 1 && states != 2) throw std::runtime_error("state count");
  for (std::uint64_t s = 0; s < states; ++s) {
    DecodedState state;
    state.vertex_count = in.read(8);
    state.active_edges.resize(in.count(16));
    for (auto& [u, v] : state.active_edges) {
      u = in.read(8);
      v = in.read(8);
    }
    if (in.tag() == 1) {
      DecodedCoordinate c;
      c.space_id = in.take(32);
      c.multiplier = static_cast<std::uint32_t>(in.read(4));
      c.period = in.read(8);
      const std::uint64_t f = in.count(0);
      const std::uint64_t l = in.count(0);
      const std::uint64_t v = in.count(0);
      if (f > bytes.size() / 20 || l > bytes.size() / 24 || v > bytes.size() / 8) throw std::out_of_range("count too large");
      for (std::uint64_t k = 0; k < f; ++k) {
        CocycleTerm term;
        term.u = in.read(8);
        term.v = in.read(8);
        term.coefficient = static_cast<std::uint32_t>(in.read(4));
        c.cocycle_terms.push_back(term);
      }
      for (std::uint64_t k = 0; k < l; ++k) {
        IntegralCocycleTerm term;
        term.u = in.read(8);
        term.v = in.read(8);
        term.value = static_cast<std::int64_t>(in.read(8));
        c.lift_terms.push_back(term);
      }
      c.class_terms = in.class_terms();
      for (std::uint64_t k = 0; k < v; ++k) c.potential.push_back(std::bit_cast<double>(in.read(8)));
      state.coordinate = std::move(c);
    }
    artifact.states.push_back(std::move(state));
  }
  if (in.tag() == 1) {
    DecodedContinuation continuation;
    continuation.kind_code = static_cast<std::uint8_t>(in.read(1));
    continuation.new_terms = in.class_terms();
    const std::uint64_t lists = in.count(8);
    for (std::uint64_t k = 0; k < lists; ++k) continuation.ambiguity.push_back(in.class_terms());
    artifact.continuation = std::move(continuation);
  }
  const std::size_t body = in.position();
  artifact.digest = in.take(32);
  if (in.position() != bytes.size()) throw std::runtime_error("trailing bytes");

  // The digest by a SHA-256 of its own over the tag and the body.
  const std::string tag = "kyven-circular-coordinate-v1";
  std::vector<std::uint8_t> hashed(tag.begin(), tag.end());
  hashed.insert(hashed.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(body));
  std::vector<std::uint8_t> expected(32);
  unsigned int length = 0;
  if (EVP_Digest(hashed.data(), hashed.size(), expected.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("sha256");
  }
  if (expected != artifact.digest) throw std::runtime_error("digest differs");
  return artifact;
}

// The phase a potential must have: its distance above the next integer
// below, a full turn counted as none.
inline double expected_phase(double x) {
  double f = x - std::floor(x);
  if (f == 1.0) f = 0.0;
  return f + 0.0;
}

// Every field of the decoded coordinate against the model's, and every
// phase against its stored potential, bit for bit.
inline void expect_coordinate_matches(const DecodedCoordinate& decoded, const CircularCoordinate& coordinate) {
  EXPECT_EQ(decoded.space_id, std::vector<std::uint8_t>(coordinate.space_id.bytes.begin(), coordinate.space_id.bytes.end()));
  EXPECT_EQ(decoded.multiplier, coordinate.multiplier);
  EXPECT_EQ(decoded.period, coordinate.period);
  EXPECT_EQ(decoded.cocycle_terms, coordinate.cocycle_terms);
  EXPECT_EQ(decoded.lift_terms, coordinate.lift_terms);
  EXPECT_EQ(decoded.class_terms, coordinate.class_terms);
  ASSERT_EQ(decoded.potential.size(), coordinate.potential.size());
  ASSERT_EQ(coordinate.phases.size(), coordinate.potential.size());
  for (std::size_t i = 0; i < decoded.potential.size(); ++i) {
    EXPECT_EQ(bits(decoded.potential[i]), bits(coordinate.potential[i])) << "vertex " << i;
    EXPECT_EQ(bits(coordinate.phases[i]), bits(expected_phase(decoded.potential[i]))) << "vertex " << i;
  }
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace kyven::circular_test

namespace kyven::circular_test {

// Two versions of a graph on the same vertices for each way a class can be
// continued, and the class of the edge (0, 1) on the 4-cycle 0-1-2-3 that
// both contain (or, for the last kinds, the old one contains).
struct ContinuationFixture {
  std::string name;
  SparseDistanceMatrix (*old_graph)();
  SparseDistanceMatrix (*new_graph)();
  cohomology::model::CohomologyContinuationKind kind;
  std::uint64_t ambiguity;
};

// The 4-cycle with a pendant edge added: the class goes on unchanged.
inline SparseDistanceMatrix cycle_and_vertex() { return unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}); }
inline SparseDistanceMatrix cycle_and_pendant() { return unit_graph(5, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {3, 4}}); }
// A chord fills the cycle: the class has nowhere to go.
inline SparseDistanceMatrix cycle_and_chord() { return unit_graph(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {0, 2}}); }
// An edge removed: the class goes to zero.
inline SparseDistanceMatrix path() { return unit_graph(4, {{0, 1}, {1, 2}, {2, 3}}); }
// A second cycle appears on vertices the old graph left alone: the class
// goes on up to multiples of the new cycle's class.
inline SparseDistanceMatrix cycle_and_four_vertices() { return unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}}); }
inline SparseDistanceMatrix two_cycles() {
  return unit_graph(8, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}});
}

inline std::vector<ContinuationFixture> continuation_fixtures() {
  using Kind = cohomology::model::CohomologyContinuationKind;
  return {{"Unique", cycle_and_vertex, cycle_and_pendant, Kind::Unique, 0},
          {"Ambiguous", cycle_and_four_vertices, two_cycles, Kind::Ambiguous, 1},
          {"NoExtension", four_cycle, cycle_and_chord, Kind::NoExtension, 0},
          {"NoNonzeroContinuation", four_cycle, path, Kind::NoNonzeroContinuation, 0}};
}

}  // namespace kyven::circular_test
