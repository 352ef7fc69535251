/*
 * Rebuilds an artifact from its encoded bytes so that a test can compare it with what was encoded.
 * One ByteReader walks forward through the span, so the order of the statements is the layout:
 * swapping two reads shifts every later field. Each list is preceded by its count, and the first
 * failed read clears a shared flag that ends the loops.
 */
#pragma once

// A reader of "KYVENCI" for the tests alone (the system writes the artifact
// and never reads it): every field back in wire order, the edits as their
// candidate indices, and the digest checked against SHA-256 of the tag and
// the bytes before it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/digest.hpp"
#include "bytes/reader.hpp"
#include "intervention/cohomology/artifact/model.hpp"

namespace kyven::intervention_test {

using kyven::intervention::cohomology::artifact::CohomologyInterventionArtifact;
using kyven::intervention::cohomology::artifact::CohomologyInterventionStatus;

struct ReadBack {
  CohomologyInterventionArtifact artifact;
  // Holds every index as read, including one past the candidates, which adds nothing to
  // artifact.edits; the two lists then differ in length.
  std::vector<std::uint64_t> edit_indices;
  // A mismatch does not fail read_back, so the caller has to check this flag.
  bool digest_matches = false;
};

// Every read must succeed; a failure is a test failure and an empty result.
inline std::optional<ReadBack> read_back(std::span<const std::uint8_t> bytes) {
  bytes::ByteReader in(bytes);
  ReadBack out;
  auto& a = out.artifact;
  bool ok = true;
  // Unwraps a read; on an error it records a test failure and yields a value-initialized result,
  // so the unguarded reads below run on with zeros until the ok check near the end.
  auto take = [&](auto result) {
    if (!result) {
      ADD_FAILURE() << result.error().message;
      ok = false;
      return std::remove_cvref_t<decltype(*result)>{};
    }
    return *result;
  };
  if (!in.envelope(CohomologyInterventionArtifact::envelope)) return std::nullopt;
  a.n = take(in.u64());
  a.dimension = take(in.u64());
  a.scale = take(in.f64());
  a.modulus = take(in.u32());
  const std::uint64_t scenarios = take(in.u64());
  for (std::uint64_t s = 0; ok && s < scenarios; ++s) {
    auto& scenario = a.scenarios.emplace_back();
    const std::uint64_t edges = take(in.u64());
    for (std::uint64_t e = 0; ok && e < edges; ++e) {
      // u gets its own statement because the evaluation order of function arguments is
      // unspecified; two takes in one call could swap the endpoints.
      const std::uint64_t u = take(in.u64());
      scenario.edges.emplace_back(u, take(in.u64()));
    }
    scenario.target = take(in.u64());
  }
  const std::uint64_t candidates = take(in.u64());
  for (std::uint64_t k = 0; ok && k < candidates; ++k) {
    const std::uint64_t u = take(in.u64());
    const std::uint64_t v = take(in.u64());
    a.candidates.push_back({u, v, take(in.u64())});
  }
  a.max_edits = take(in.u64());
  a.oracle_limit = take(in.u64());
  a.node_limit = take(in.u64());
  const std::uint8_t tag = take(in.u8());
  // The wire counts statuses from 1 and the enum from 0, so tag 3 becomes value 2.
  EXPECT_TRUE(tag >= 1 && tag <= 3) << int{tag};
  a.status = static_cast<CohomologyInterventionStatus>(tag - 1);
  const std::uint64_t edits = take(in.u64());
  for (std::uint64_t k = 0; ok && k < edits; ++k) {
    const std::uint64_t index = take(in.u64());
    out.edit_indices.push_back(index);
    if (index < a.candidates.size()) a.edits.push_back(a.candidates[index]);
  }
  a.lower_bound = take(in.optional_u64());
  a.upper_bound = take(in.optional_u64());
  a.oracle_calls = take(in.u64());
  a.nodes = take(in.u64());
  a.cache_hits = take(in.u64());
  const std::uint64_t blockers = take(in.u64());
  for (std::uint64_t k = 0; ok && k < blockers; ++k) {
    auto& blocker = a.root_blockers.emplace_back();
    const std::uint64_t length = take(in.u64());
    for (std::uint64_t t = 0; ok && t < length; ++t) blocker.push_back(take(in.u64()));
  }
  a.root_blocker_bound = take(in.u64());
  for (auto* ranks : {&a.base_ranks, &a.edited_ranks}) {
    const std::uint64_t count = take(in.u64());
    for (std::uint64_t k = 0; ok && k < count; ++k) ranks->push_back(take(in.u64()));
  }
  // Exactly 32 bytes left rules out both a short payload and trailing bytes, and guarantees that
  // the subtraction below cannot wrap.
  if (!ok || in.remaining() != 32) {
    ADD_FAILURE() << "the payload is not followed by exactly one digest";
    return std::nullopt;
  }
  const std::size_t payload = bytes.size() - 32;
  a.digest = take(in.digest());
  bytes::DigestBuilder digest("kyven-cohomology-intervention-v2");
  digest.raw(bytes.first(payload));
  out.digest_matches = std::move(digest).finish() == a.digest;
  return out;
}

}  // namespace kyven::intervention_test
