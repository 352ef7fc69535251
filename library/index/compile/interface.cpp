/*
 * Builds the nodes of an index bottom-up from a decomposition tree. compile_node walks the tree
 * with its own stack, passing protected vertices down through child_protected and collecting
 * finished children on the way up. Once a node's children are ready, build_state picks its content
 * by policy: a reduction of the scope's local graph, a diagram joined from the children, or a
 * relative certificate that is built at leaves and glued above them. make_node then computes the
 * digest and takes over the data, so children must exist before their parent.
 */
#include "index/compile/interface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "index/summary.hpp"
#include "pipeline/pipeline.hpp"

namespace kyven::index::interface {

namespace {

// A certificate's refusal as it leaves the family; a stop of the call stays
// the interruption it is.
Error certificate_error(const certificate::CertificateError& error) {
  // A stopped call can also surface as a failed certificate, so the cancellation state is asked
  // first and wins over the refusal.
  if (core::cancel::requested()) {
    return core::cancel::interrupted();
  }
  return error.to_error();
}

// A zero edge: listed, weight 0 and within the threshold.
bool zero_edge(const distances::SparseDistanceMatrix& graph, std::uint64_t u, std::uint64_t v,
               double t) {
  const double d = graph.get(u, v);
  // The second test matters for a negative threshold, which excludes even weight 0.
  return d == 0.0 && d <= t;
}

}  // namespace

// Siblings share only separator vertices, so each vertex a child has in common with a sibling ends
// up in its list. Parent list {1, 6}, separator {4, 6} and child {1, 4, 6} collect 1, 6, 4, 6,
// which sorting and unique reduce to {1, 4, 6}. The child's vertices must be ascending for the
// binary search.
std::vector<std::uint64_t> child_protected(std::span<const std::uint64_t> parent_protected,
                                           std::span<const std::uint64_t> parent_separator,
                                           std::span<const std::uint64_t> child_vertices) {
  std::vector<std::uint64_t> out;
  for (auto list : {parent_protected, parent_separator}) {
    for (std::uint64_t v : list) {
      if (std::binary_search(child_vertices.begin(), child_vertices.end(), v)) {
        out.push_back(v);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<distances::SparseDistanceMatrix> local_graph(std::span<const std::uint64_t> vertices,
                                                    std::span<const std::uint64_t> edges,
                                                    const distances::SparseDistanceMatrix& graph,
                                                    std::span<const EdgeKey> envelope) {
  if (auto room = core::memory::check_allocation(edges.size(), sizeof(distances::Triplet),
                                                 "index local graph");
      !room) {
    return fail(std::move(room.error()));
  }
  // Ranking keeps the vertex order: with vertices {3, 8, 12}, edge (8, 12) becomes (1, 2). Both
  // endpoints must be in the scope, as an absent vertex would get another one's rank.
  auto rank = [&](std::uint64_t v) {
    return static_cast<std::uint64_t>(std::lower_bound(vertices.begin(), vertices.end(), v) -
                                      vertices.begin());
  };
  std::vector<distances::Triplet> triplets;
  triplets.reserve(edges.size());
  for (std::uint64_t e : edges) {
    const EdgeKey edge = envelope[e];
    triplets.push_back({rank(edge.u), rank(edge.v), graph.get(edge.u, edge.v)});
  }
  return distances::SparseDistanceMatrix::from_triplets(vertices.size(), triplets);
}

// Tries the modes from strongest to weakest condition. With a zero edge from a to b and from a to
// c, the pair b, c decides: weight 0 gives ZeroSimplex, weight 2 under threshold 5 gives none, and
// weight 2 under threshold 1 gives ZeroCone with apex a.
std::optional<InterfaceMode> composition_mode(std::span<const std::uint64_t> separator,
                                              std::uint64_t child_count,
                                              const distances::SparseDistanceMatrix& graph,
                                              std::optional<double> threshold) {
  if (child_count == 0) {
    return std::nullopt;
  }
  if (separator.empty()) {
    return InterfaceMode::Disjoint;
  }
  const double t = threshold.value_or(std::numeric_limits<double>::infinity());
  const std::uint64_t k = separator.size();
  // A separator of one vertex has no pairs to fail the test, so it counts as a simplex.
  bool simplex = true;
  for (std::uint64_t a = 0; a < k && simplex; ++a) {
    for (std::uint64_t b = a + 1; b < k && simplex; ++b) {
      simplex = zero_edge(graph, separator[a], separator[b], t);
    }
  }
  if (simplex) {
    return InterfaceMode::ZeroSimplex;
  }
  for (std::uint64_t a = 0; a < k; ++a) {
    for (std::uint64_t b = a + 1; b < k; ++b) {
      const double d = graph.get(separator[a], separator[b]);
      // An edge of nonzero weight within the threshold would enter the separator's complex away
      // from 0, so the shape at 0 would not be the whole story. The isfinite test is needed
      // because without a threshold t is infinite and an infinite distance would pass d <= t.
      if (std::isfinite(d) && d != 0.0 && d <= t) {
        return std::nullopt;
      }
    }
  }
  for (std::uint64_t apex = 0; apex < k; ++apex) {
    bool cone = true;
    for (std::uint64_t other = 0; other < k && cone; ++other) {
      cone = other == apex || zero_edge(graph, separator[apex], separator[other], t);
    }
    if (cone) {
      return InterfaceMode::ZeroCone;
    }
  }
  return std::nullopt;
}

Result<std::vector<Bar>> compose_diagram(std::span<const NodeRef> children, InterfaceMode mode) {
  std::uint64_t total = 0;
  for (const NodeRef& child : children) {
    total += child->bars().size();
  }
  if (auto room = core::memory::check_allocation(total, sizeof(Bar), "index composed diagram");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<Bar> bars;
  bars.reserve(total);
  for (const NodeRef& child : children) {
    bars.insert(bars.end(), child->bars().begin(), child->bars().end());
  }
  if ((mode == InterfaceMode::ZeroSimplex || mode == InterfaceMode::ZeroCone) &&
      children.size() >= 2) {
    // Gluing along a contractible separator merges the children's components into one, so n
    // children lose n - 1 essential bars: three children with one such bar each keep a single one.
    // Disjoint children stay apart and keep them all. The search restarts after each erase because
    // erasing invalidates iterators.
    for (std::uint64_t k = 1; k < children.size(); ++k) {
      const auto essential = std::find_if(bars.begin(), bars.end(), [](const Bar& bar) {
        return bar.dim == 0 && bar.birth == 0.0 && bar.death == std::numeric_limits<double>::infinity();
      });
      if (essential == bars.end()) {
        return fail(Error::invalid_input(
            "a contractible composition requires one essential H0 class per child"));
      }
      bars.erase(essential);
    }
  }
  core::model::canonicalize(bars);
  return bars;
}

Result<RelativeInterfaceCertificate> relative_leaf(pipeline::Run& run,
                                                   std::span<const std::uint64_t> vertices,
                                                   std::span<const std::uint64_t> edges,
                                                   std::span<const std::uint64_t> protected_vertices,
                                                   const NodeInputs& inputs) {
  auto local = local_graph(vertices, edges, *inputs.graph, inputs.envelope);
  if (!local) {
    return fail(std::move(local.error()));
  }
  auto built = RelativeInterfaceCertificate::build_labeled(run, *local, vertices,
                                                           protected_vertices, *inputs.limits);
  // Done before the result is checked, so the run drops the local graph on success and failure
  // alike while it is still alive.
  run.forget(*local);
  if (!built) {
    return fail(certificate_error(built.error()));
  }
  return std::move(*built);
}

Result<RelativeInterfaceCertificate> glue_children(std::span<const NodeRef> children,
                                                   std::span<const std::uint64_t> protected_vertices,
                                                   const CertificateLimits& limits) {
  // These are borrowed pointers into the child nodes, which the caller's references keep alive
  // during the gluing.
  std::vector<const RelativeInterfaceCertificate*> parts;
  parts.reserve(children.size());
  for (const NodeRef& child : children) {
    const RelativeInterfaceCertificate* part = child->state.relative();
    if (part == nullptr) {
      return fail(Error::invalid_input(
          "reduction certificate: a relative index parent requires relative child cores"));
    }
    parts.push_back(part);
  }
  auto glued = RelativeInterfaceCertificate::compose_trusted_held(parts, protected_vertices, limits);
  if (!glued) {
    return fail(certificate_error(glued.error()));
  }
  return std::move(*glued);
}

// Works from the scope's full edge list and never looks at the children, so it serves leaves and
// inner nodes alike.
Result<InterfaceState> materialized_state(pipeline::Run& run,
                                          std::span<const std::uint64_t> vertices,
                                          std::span<const std::uint64_t> edges,
                                          const NodeInputs& inputs) {
  auto local = local_graph(vertices, edges, *inputs.graph, inputs.envelope);
  if (!local) {
    return fail(std::move(local.error()));
  }
  auto built = GradedReductionCertificate::build(run, *local, *inputs.limits);
  run.forget(*local);
  if (!built) {
    return fail(certificate_error(built.error()));
  }
  return InterfaceState{InterfaceState::Materialized{std::move(*built)}};
}

Result<InterfaceState> build_state(pipeline::Run& run, std::span<const std::uint64_t> vertices,
                                   std::span<const std::uint64_t> edges,
                                   std::span<const std::uint64_t> separator,
                                   std::span<const std::uint64_t> protected_vertices,
                                   std::span<const NodeRef> children, const NodeInputs& inputs) {
  switch (inputs.policy) {
    case InterfacePolicy::Materialize:
      return materialized_state(run, vertices, edges, inputs);
    case InterfacePolicy::Compose: {
      // A leaf gets no mode here, so under Compose the leaves are materialized and give the nodes
      // above them bars to join. An inner node whose separator fits no mode falls back the same
      // way.
      const auto mode = composition_mode(separator, children.size(), *inputs.graph,
                                         run.parameters().threshold);
      if (!mode) {
        return materialized_state(run, vertices, edges, inputs);
      }
      auto diagram = compose_diagram(children, *mode);
      if (!diagram) {
        return fail(std::move(diagram.error()));
      }
      return InterfaceState{InterfaceState::Composed{std::move(*diagram), *mode}};
    }
    case InterfacePolicy::Relative:
      break;
  }
  auto certificate = children.empty()
                         ? relative_leaf(run, vertices, edges, protected_vertices, inputs)
                         : glue_children(children, protected_vertices, *inputs.limits);
  if (!certificate) {
    return fail(std::move(certificate.error()));
  }
  return InterfaceState{InterfaceState::Relative{std::move(*certificate)}};
}

NodeRef make_node(std::vector<std::uint64_t> vertices, std::vector<std::uint64_t> edges,
                  std::vector<std::uint64_t> separator,
                  std::vector<std::uint64_t> protected_vertices, std::vector<NodeRef> children,
                  InterfaceState state) {
  auto node = std::make_shared<InterfaceNode>();
  // The digest must come first: the moves below empty the very lists it reads.
  node->digest =
      summary::node_digest(vertices, edges, separator, protected_vertices, children, state);
  node->vertices = std::move(vertices);
  node->edges = std::move(edges);
  node->separator = std::move(separator);
  node->protected_vertices = std::move(protected_vertices);
  node->children = std::move(children);
  node->state = std::move(state);
  return node;
}

Result<std::vector<NodeRef>> compile_children(pipeline::Run& run, const decompose::TreeSpec& spec,
                                              const NodeInputs& inputs,
                                              std::span<const std::uint64_t> protected_vertices) {
  std::vector<NodeRef> children;
  children.reserve(spec.children.size());
  for (const decompose::TreeSpec& child : spec.children) {
    auto node = compile_node(run, child, inputs,
                             child_protected(protected_vertices, spec.separator, child.vertices));
    if (!node) {
      return fail(std::move(node.error()));
    }
    children.push_back(std::move(*node));
  }
  return children;
}

Result<NodeRef> compile_node(pipeline::Run& run, const decompose::TreeSpec& spec,
                             const NodeInputs& inputs,
                             std::vector<std::uint64_t> protected_vertices) {
  // Children before parents, each subtree in order, on a stack of our own.
  struct Frame {
    // Borrowed from the caller's tree, which has to outlive the walk.
    const decompose::TreeSpec* spec;
    std::vector<std::uint64_t> protected_vertices;
    std::vector<NodeRef> children;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&spec, std::move(protected_vertices), {}});
  NodeRef built;
  while (!stack.empty()) {
    core::cancel::poll();
    Frame& top = stack.back();
    // The number of finished children doubles as the cursor. For a root with leaves A and B, it is
    // 0 when A is pushed, 1 when B is pushed, and 2 when the root itself is built.
    const std::uint64_t next = top.children.size();
    if (next < top.spec->children.size()) {
      if (next == 0) {
        top.children.reserve(top.spec->children.size());
      }
      const decompose::TreeSpec& child = top.spec->children[next];
      // Computed before the push, which may move the frames and leave top dangling. The continue
      // then fetches top afresh.
      auto child_list =
          child_protected(top.protected_vertices, top.spec->separator, child.vertices);
      core::memory::make_room(stack, 1, "index node stack");
      stack.push_back(Frame{&child, std::move(child_list), {}});
      continue;
    }
    auto state = build_state(run, top.spec->vertices, top.spec->edges, top.spec->separator,
                             top.protected_vertices, top.children, inputs);
    if (!state) {
      return fail(std::move(state.error()));
    }
    // The lists are moved out of the frame only after build_state has read them, and before
    // pop_back destroys it.
    NodeRef node = make_node(top.spec->vertices, top.spec->edges, top.spec->separator,
                             std::move(top.protected_vertices), std::move(top.children),
                             std::move(*state));
    stack.pop_back();
    if (stack.empty()) {
      built = std::move(node);
    } else {
      stack.back().children.push_back(std::move(node));
    }
  }
  return built;
}

}  // namespace kyven::index::interface
