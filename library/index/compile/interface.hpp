#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "index/compile/decompose.hpp"
#include "index/model.hpp"

// Turning a decomposition tree into interface nodes, children before
// parents: each node's protected vertices, its local graph, its state by the
// policy and its digest.
namespace kyven::index::interface {

// What every node of one compilation is built from.
struct NodeInputs {
  const distances::SparseDistanceMatrix* graph = nullptr;
  std::span<const EdgeKey> envelope;
  InterfacePolicy policy = InterfacePolicy::Relative;
  const CertificateLimits* limits = nullptr;
};

// The tree's nodes, the root with the given protected list. Every
// certificate is built on the run; a walk with its own stack, polling per
// node. The first failing node ends the call.
Result<NodeRef> compile_node(pipeline::Run& run, const decompose::TreeSpec& spec,
                             const NodeInputs& inputs,
                             std::vector<std::uint64_t> protected_vertices);

// The children of a tree node, each with its protected list from the node's
// protected list and separator, compiled in order.
Result<std::vector<NodeRef>> compile_children(pipeline::Run& run, const decompose::TreeSpec& spec,
                                              const NodeInputs& inputs,
                                              std::span<const std::uint64_t> protected_vertices);

// A child's protected list: the parent's protected and separator vertices
// that lie in the child's scope, sorted, once each.
std::vector<std::uint64_t> child_protected(std::span<const std::uint64_t> parent_protected,
                                           std::span<const std::uint64_t> parent_separator,
                                           std::span<const std::uint64_t> child_vertices);

// The scope's graph over local vertices 0 .. k-1 (the i-th smallest global
// vertex is i), its listed edges at their weights in graph.
Result<distances::SparseDistanceMatrix> local_graph(std::span<const std::uint64_t> vertices,
                                                    std::span<const std::uint64_t> edges,
                                                    const distances::SparseDistanceMatrix& graph,
                                                    std::span<const EdgeKey> envelope);

// Whether a node may keep only its children's composed diagram: disjoint for
// an empty separator, zero_simplex or zero_cone when the separator's flag
// complex stands whole at 0 as a simplex or a cone; none otherwise, and
// always for a leaf.
std::optional<InterfaceMode> composition_mode(std::span<const std::uint64_t> separator,
                                              std::uint64_t child_count,
                                              const distances::SparseDistanceMatrix& graph,
                                              std::optional<double> threshold);

// The children's diagrams joined, one essential H0 bar born at 0 taken out
// per extra child under a contractible separator, in canonical order.
Result<std::vector<Bar>> compose_diagram(std::span<const NodeRef> children, InterfaceMode mode);

// A node's state by the policy from its scope and its built children;
// certificate refusals as InvalidInput "reduction certificate: {}".
Result<InterfaceState> build_state(pipeline::Run& run, std::span<const std::uint64_t> vertices,
                                   std::span<const std::uint64_t> edges,
                                   std::span<const std::uint64_t> separator,
                                   std::span<const std::uint64_t> protected_vertices,
                                   std::span<const NodeRef> children, const NodeInputs& inputs);

// A graded reduction of the scope's local graph.
Result<InterfaceState> materialized_state(pipeline::Run& run,
                                          std::span<const std::uint64_t> vertices,
                                          std::span<const std::uint64_t> edges,
                                          const NodeInputs& inputs);

// The relative certificates of the children, in order, glued over the
// protected list; "a relative index parent requires relative child cores"
// when a child holds none.
Result<RelativeInterfaceCertificate> glue_children(std::span<const NodeRef> children,
                                                   std::span<const std::uint64_t> protected_vertices,
                                                   const CertificateLimits& limits);

// A relative leaf's certificate of its local graph, cells named by the
// scope's global vertices.
Result<RelativeInterfaceCertificate> relative_leaf(pipeline::Run& run,
                                                   std::span<const std::uint64_t> vertices,
                                                   std::span<const std::uint64_t> edges,
                                                   std::span<const std::uint64_t> protected_vertices,
                                                   const NodeInputs& inputs);

// A new shared node, its digest computed.
NodeRef make_node(std::vector<std::uint64_t> vertices, std::vector<std::uint64_t> edges,
                  std::vector<std::uint64_t> separator,
                  std::vector<std::uint64_t> protected_vertices, std::vector<NodeRef> children,
                  InterfaceState state);

}  // namespace kyven::index::interface
