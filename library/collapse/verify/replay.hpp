#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "collapse/model.hpp"
#include "collapse/verify/model.hpp"
#include "collapse/verify/witness.hpp"

// The rules a step's place in its schedule must follow: a valid vertex pair,
// edge order within a pass or round, and the independence of the removals of
// one round.
namespace kyven::collapse::verify::replay {

using collapse::model::RemovalStep;
using model::VerifyError;
using model::VerifyResult;
using witness::ReplayGraph;
using witness::TestedEdge;

// u < v < n.
VerifyResult check_pair(std::uint64_t vertex_count, std::uint64_t step_index,
                        const RemovalStep& step);

// The step comes strictly after the previous one of its pass or round in
// edge order (value descending in the total order, then v, then u); group is
// "pass" or "round".
VerifyResult check_order(std::uint64_t step_index, const RemovalStep& step,
                         const RemovalStep& previous, std::string_view group,
                         std::uint64_t number);

// The pair rule, the order rule against the previous step of the same pass
// (when there is one) and the live value; gives the step's edge.
std::expected<TestedEdge, VerifyError> check_ordered_step(const ReplayGraph& graph,
                                                          std::uint64_t vertex_count,
                                                          std::uint64_t step_index,
                                                          const RemovalStep& step,
                                                          std::uint64_t pass,
                                                          const RemovalStep* previous);

// No step of a round may have both endpoints in the closed common
// neighbourhood (on the round's starting graph) of another step of it. The
// round's steps are steps[first ..), all with valid pairs; the first
// conflict is reported at the conflicting step's index.
VerifyResult check_round_independence(const ReplayGraph& graph, std::uint64_t round,
                                      std::span<const RemovalStep> steps, std::uint64_t first);

}  // namespace kyven::collapse::verify::replay
