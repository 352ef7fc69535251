/*
 * Decides whether a certificate accounts for the way from the input edges to the output matrix.
 * verify_common checks the header fields and counts first, then builds a graph from the input
 * edges and replays the removals on it, in rounds or one after another depending on the algorithm
 * version. What is left is compared with the output, and unless the certificate is budget-limited
 * it must hold no removable edge. The replay graph is the shared state: the replay functions
 * change it, and the later checks read what they leave. The first failure ends the run.
 */
#include "collapse/verify/validate.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "collapse/verify/replay.hpp"
#include "collapse/verify/witness.hpp"
#include "core/cancel.hpp"
#include "core/float_text.hpp"
#include "core/order.hpp"

namespace kyven::collapse::verify::validate {

namespace {

using core::order::same_bits;
using model::certificate_failure;
using model::step_failure;

using collapse::model::CollapseCertificate;
using collapse::model::Completeness;
using collapse::model::PositionKind;
using collapse::model::RemovalStep;
using core::float_text::Shown;
using model::VerifyError;
using witness::ReplayGraph;
using witness::TestedEdge;

// Steps replayed, or edges tested, between two polls of the call's
// cancellation (core/cancel.hpp).
constexpr std::uint64_t poll_steps = 256;

// "None", or "Some(x)" with x always showing a fractional part.
std::string optional_text(std::optional<double> value) {
  if (!value) {
    return "None";
  }
  return fmt::format("Some({})", core::float_text::debug(*value));
}

// Versions 1 and 2 must leave the version 3 fields unused: no objective, no limit, zero work and a
// complete fixed point. Version 3 needs an objective, and its work must fit the limit. With a
// limit of 100, a complete certificate may report 0 to 100 units, a budget-limited one exactly
// 100. A complete certificate without a limit may report any amount.
VerifyResult check_metadata(const CollapseCertificate& certificate) {
  const std::uint32_t version = certificate.algorithm_version;
  if (version < 1 || version > 3) {
    return certificate_failure(
        fmt::format("unsupported algorithm version {} (expected 1, 2, or 3)", version));
  }
  if (version != 3) {
    if (certificate.objective || certificate.completeness != Completeness::CompleteFixedPoint ||
        certificate.work_limit || certificate.work != 0) {
      return certificate_failure(
          fmt::format("algorithm version {} carries version 3 schedule metadata", version));
    }
    return {};
  }
  if (!certificate.objective) {
    return certificate_failure("algorithm version 3 has no collapse objective");
  }
  const bool limited = certificate.completeness == Completeness::BudgetLimited;
  if (certificate.work_limit) {
    const std::uint64_t limit = *certificate.work_limit;
    if (certificate.work > limit) {
      return certificate_failure(
          fmt::format("adaptive work used {} exceeds its limit {}", certificate.work, limit));
    }
    if (limited && certificate.work != limit) {
      return certificate_failure(
          fmt::format("budget-limited certificate used {} work units, expected its limit {}",
                      certificate.work, limit));
    }
  } else if (limited) {
    return certificate_failure("budget-limited certificate has no work limit");
  }
  return {};
}

// One step after another: version 1 in passes with edge order within a
// pass; version 3 in a running sequence.
VerifyResult replay_in_sequence(ReplayGraph& graph, std::uint64_t n, double terminal_level,
                                const CollapseCertificate& certificate) {
  const bool passes = certificate.algorithm_version == collapse::model::serial_version;
  witness::Scratch scratch;
  const auto& steps = certificate.steps;
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    if (k % poll_steps == 0) {
      core::cancel::poll();
    }
    const RemovalStep& step = steps[k];
    TestedEdge edge{step.u, step.v, step.value};
    if (passes) {
      if (step.position.kind != PositionKind::Pass) {
        return step_failure(k, "version 1 step is not positioned in a pass");
      }
      const std::uint64_t pass = step.position.number;
      if (pass == 0) {
        return step_failure(k, "pass number 0 is invalid; passes are 1-based");
      }
      // Stays null for the first step of a pass, so the edge order starts afresh with each pass
      // and only steps within one are compared.
      const RemovalStep* previous = nullptr;
      if (k == 0) {
        if (pass != 1) {
          return step_failure(k, fmt::format("first step is in pass {}, expected pass 1", pass));
        }
      } else {
        // The step before already passed the kind check, so its number is a pass number. Numbers
        // may repeat or rise by one: 1, 1, 2 is accepted, while 1, 3 skips pass 2 and 1, 2, 1
        // decreases.
        const std::uint64_t q = steps[k - 1].position.number;
        if (pass < q) {
          return step_failure(k, fmt::format("pass number {} decreases from {}", pass, q));
        }
        if (pass > q + 1) {
          return step_failure(k, fmt::format("pass number {} skips pass {}", pass, q + 1));
        }
        if (pass == q) {
          previous = &steps[k - 1];
        }
      }
      // Only the error is used: on success the returned edge has the same u, v and value as the
      // edge built above.
      auto checked = replay::check_ordered_step(graph, n, k, step, pass, previous);
      if (!checked) {
        return std::unexpected(std::move(checked.error()));
      }
    } else {
      if (step.position.kind != PositionKind::Sequence) {
        return step_failure(k, "version 3 step is not positioned in an adaptive sequence");
      }
      // Sequence positions are 1-based and leave no gaps, so the step at index 0 must say 1. No
      // value order is asked of these steps.
      if (step.position.number != k + 1) {
        return step_failure(k, fmt::format("adaptive sequence position is {}, expected {}",
                                           step.position.number, k + 1));
      }
      if (auto pair = replay::check_pair(n, k, step); !pair) {
        return pair;
      }
      if (auto live = witness::check_live_value(graph, k, step.u, step.v, step.value); !live) {
        return live;
      }
    }
    // The edge is still in the graph while its witnesses are checked. Its removal comes last, so
    // that this step is judged with the edge present and the next step without it.
    if (auto valid = witness::check_witnesses(graph, n, k, edge, terminal_level, step.witness,
                                              scratch);
        !valid) {
      return valid;
    }
    graph.remove(step.u, step.v);
  }
  return {};
}

// Version 2: the positions of all steps first, then round by round on the
// graph as the round found it.
VerifyResult replay_in_rounds(ReplayGraph& graph, std::uint64_t n, double terminal_level,
                              const CollapseCertificate& certificate) {
  const auto& steps = certificate.steps;
  // All positions are checked before any step is replayed. Afterwards the numbers are known not to
  // fall, so the steps of one round are adjacent and the loop below can find a round by scanning
  // until the number changes.
  for (std::uint64_t k = 0; k < steps.size(); ++k) {
    const auto& position = steps[k].position;
    if (position.kind != PositionKind::Round) {
      return step_failure(k, "version 2 step is not positioned in a round");
    }
    if (position.number == 0) {
      return step_failure(k, "round number 0 is invalid; rounds are 1-based");
    }
    if (k == 0) {
      if (position.number != 1) {
        return step_failure(
            k, fmt::format("first step is in round {}, expected round 1", position.number));
      }
      continue;
    }
    const std::uint64_t q = steps[k - 1].position.number;
    if (position.number < q) {
      return step_failure(k, fmt::format("round number {} decreases from {}", position.number, q));
    }
    if (position.number > q + 1) {
      return step_failure(k, fmt::format("round number {} skips round {}", position.number, q + 1));
    }
  }
  witness::Scratch scratch;
  // No increment in the header: the body moves first to the end of the round. Rounds 1, 1, 2, 2, 2
  // give the ranges [0, 2) and [2, 5).
  for (std::uint64_t first = 0; first < steps.size();) {
    core::cancel::poll();
    const std::uint64_t round = steps[first].position.number;
    std::uint64_t end = first + 1;
    while (end < steps.size() && steps[end].position.number == round) {
      ++end;
    }
    // The whole round passes these checks before the independence rule, which relies on valid
    // pairs. The order rule starts at the second step of the round, so k > first also keeps
    // steps[k - 1] inside it.
    for (std::uint64_t k = first; k < end; ++k) {
      const RemovalStep& step = steps[k];
      if (auto pair = replay::check_pair(n, k, step); !pair) {
        return pair;
      }
      if (k > first) {
        if (auto order = replay::check_order(k, step, steps[k - 1], "round", round); !order) {
          return order;
        }
      }
      if (auto live = witness::check_live_value(graph, k, step.u, step.v, step.value); !live) {
        return live;
      }
    }
    const std::span<const RemovalStep> members(steps.data() + first, end - first);
    if (auto independent = replay::check_round_independence(graph, round, members, first);
        !independent) {
      return independent;
    }
    // Each step's witnesses are checked on the graph as the round found it, with the other edges
    // of the round still present. The removals therefore wait for a loop of their own.
    for (std::uint64_t k = first; k < end; ++k) {
      if (k % poll_steps == 0) {
        core::cancel::poll();
      }
      const RemovalStep& step = steps[k];
      if (auto valid = witness::check_witnesses(graph, n, k, {step.u, step.v, step.value},
                                                terminal_level, step.witness, scratch);
          !valid) {
        return valid;
      }
    }
    for (std::uint64_t k = first; k < end; ++k) {
      graph.remove(steps[k].u, steps[k].v);
    }
    first = end;
  }
  return {};
}

// The replayed graph against the output matrix, both walked in ascending
// (u, w): an extra or changed output edge is reported where the walk meets
// it, a missing one only after the walk.
VerifyResult compare_output(const ReplayGraph& graph,
                            const distances::SparseDistanceMatrix& output) {
  std::vector<distances::Triplet> kept;
  graph.for_each_edge([&](std::uint64_t u, std::uint64_t w, double value) {
    kept.push_back({u, w, value});
    return true;
  });
  std::optional<std::pair<std::uint64_t, std::uint64_t>> missing;
  std::size_t next = 0;
  std::optional<VerifyError> fault;
  output.for_each_triplet([&](const distances::Triplet& edge) {
    auto before = [&](const distances::Triplet& a) {
      return a.i != edge.i ? a.i < edge.i : a.j < edge.j;
    };
    // Replayed edges that sort before the output edge can no longer be matched, as both walks
    // ascend. With (0, 1), (0, 2), (1, 2) kept and (0, 1), (1, 2) in the output, the second output
    // edge skips (0, 2), notes it as missing and then matches (1, 2).
    while (next < kept.size() && before(kept[next])) {
      if (!missing) {
        missing = std::pair{kept[next].i, kept[next].j};
      }
      ++next;
    }
    // After the skip, next stands at the output edge's own pair or beyond it; beyond it, or at the
    // end, the replay has no such edge.
    if (next == kept.size() || kept[next].i != edge.i || kept[next].j != edge.j) {
      fault = VerifyError::certificate(
          fmt::format("output matrix has extra edge ({}, {})", edge.i, edge.j));
      return false;
    }
    if (!same_bits(kept[next].d, edge.d)) {
      fault = VerifyError::certificate(
          fmt::format("output edge ({}, {}) value mismatch: replay keeps {}, matrix has {}", edge.i,
                      edge.j, Shown{kept[next].d}, Shown{edge.d}));
      return false;
    }
    ++next;
    return true;
  });
  if (fault) {
    return std::unexpected(std::move(*fault));
  }
  // Edges left after the walk sort behind the last output edge; the first of them counts only if
  // no gap was seen earlier.
  if (!missing && next < kept.size()) {
    missing = std::pair{kept[next].i, kept[next].j};
  }
  if (missing) {
    return certificate_failure(
        fmt::format("output matrix is missing edge ({}, {})", missing->first, missing->second));
  }
  return {};
}

// Looks through the remaining edges for one that could still be removed and reports it. Nothing is
// removed in the process, so each edge is tested on the same final graph. A graph without edges
// passes.
VerifyResult check_fixed_point(const ReplayGraph& graph, double terminal_level) {
  witness::Scratch scratch;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> left;
  std::uint64_t tested = 0;
  graph.for_each_edge([&](std::uint64_t u, std::uint64_t w, double value) {
    if (tested++ % poll_steps == 0) {
      core::cancel::poll();
    }
    if (witness::removable(graph, {u, w, value}, terminal_level, scratch)) {
      left = std::pair{u, w};
      return false;
    }
    return true;
  });
  if (left) {
    return certificate_failure(fmt::format("fixed point violated: edge ({}, {}) is still removable",
                                           left->first, left->second));
  }
  return {};
}

}  // namespace

VerifyResult verify_common(std::uint64_t n, std::optional<double> requested,
                           std::span<const distances::Triplet> input_edges,
                           const distances::SparseDistanceMatrix& output, double level,
                           const CollapseCertificate& certificate) {
  // The choice of replay below treats any version but the rounds one as sequential, and this check
  // is what limits that to versions 1 and 3.
  if (auto metadata = check_metadata(certificate); !metadata) {
    return metadata;
  }
  if (certificate.vertex_count != n) {
    return certificate_failure(fmt::format("vertex count mismatch: certificate records {}, input has {}",
                                           certificate.vertex_count, n));
  }
  if (output.n != n) {
    return certificate_failure(
        fmt::format("output matrix has {} vertices, input has {}", output.n, n));
  }
  const auto& recorded = certificate.requested_threshold;
  // Both must be present or both absent; the first test guarantees that requested holds a value
  // when the second reads it.
  if (recorded.has_value() != requested.has_value() ||
      (recorded && !same_bits(*recorded, *requested))) {
    return certificate_failure(
        fmt::format("requested threshold mismatch: certificate records {}, caller passed {}",
                    optional_text(recorded), optional_text(requested)));
  }
  if (certificate.input_edge_count != input_edges.size()) {
    return certificate_failure(
        fmt::format("input edge count mismatch: certificate records {}, thresholded input has {}",
                    certificate.input_edge_count, input_edges.size()));
  }
  const std::uint64_t output_edges = output.edge_count();
  if (certificate.output_edge_count != output_edges) {
    return certificate_failure(
        fmt::format("output edge count mismatch: certificate records {}, output matrix has {}",
                    certificate.output_edge_count, output_edges));
  }
  // Each step stands for one removed edge, so 10 input edges and 3 steps must leave 7. This
  // compares counts alone, before the replay.
  if (input_edges.size() != output_edges + certificate.steps.size()) {
    return certificate_failure(fmt::format("edge count invariant violated: input {} != output {} + {} steps",
                                           input_edges.size(), output_edges,
                                           certificate.steps.size()));
  }
  // A finite level is the terminal level itself. An infinite one is replaced by the largest input
  // value: edges of 1.5 and 4.0 give 4.0, and no edges give 0.0.
  double terminal = level;
  if (!std::isfinite(level)) {
    terminal = 0.0;
    for (const auto& edge : input_edges) {
      terminal = std::max(terminal, edge.d);
    }
  }
  if (!same_bits(terminal, certificate.terminal_level)) {
    return certificate_failure(
        fmt::format("terminal level mismatch: certificate records {}, input gives {}",
                    Shown{certificate.terminal_level}, Shown{terminal}));
  }

  ReplayGraph graph(n, input_edges);
  auto replayed = certificate.algorithm_version == collapse::model::rounds_version
                      ? replay_in_rounds(graph, n, terminal, certificate)
                      : replay_in_sequence(graph, n, terminal, certificate);
  if (!replayed) {
    return replayed;
  }
  if (auto compared = compare_output(graph, output); !compared) {
    return compared;
  }
  // A budget-limited run may stop with removable edges left, so the fixed point is not asked of
  // it.
  if (certificate.completeness == Completeness::BudgetLimited) {
    return {};
  }
  return check_fixed_point(graph, terminal);
}

}  // namespace kyven::collapse::verify::validate
