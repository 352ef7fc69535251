#include "topology.hpp"

#include <utility>
#include <vector>

#include "cohomology/api.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/records.hpp"

namespace kyven::bindings::topology {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;

const Signature fixed_signature("fixed_cohomology", {{"n"},
                                                     {"triplets"},
                                                     {"dimension"},
                                                     {"scale"},
                                                     {"modulus", "2"}});
const Signature relate_signature("relate_fixed_cohomology", {{"n"},
                                                             {"old_triplets"},
                                                             {"new_triplets"},
                                                             {"dimension"},
                                                             {"scale"},
                                                             {"modulus", "2"}});

struct Request {
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
};

// A graph of n vertices. Above the vertex limit of the cohomology the graph
// is never built: its per-vertex rows could take the whole machine for a
// request refused anyway, so the builder's refusals are found without it and
// then the limit's.
Result<SparseDistanceMatrix> graph_within_limit(std::uint64_t n,
                                                const std::vector<Triplet>& triplets,
                                                const Request& request) {
  const cohomology::model::CohomologyLimits limits;
  if (n > limits.max_vertices) {
    if (auto checked = SparseDistanceMatrix::check_triplets(n, triplets); !checked) {
      return fail(std::move(checked.error()));
    }
    auto refused = cohomology::api::check_space_request(n, request.dimension, request.scale,
                                                         request.modulus, limits);
    return fail(std::move(refused.error()));
  }
  return SparseDistanceMatrix::from_triplets(n, triplets);
}

Result<cohomology::model::CohomologySpace> space_of(const SparseDistanceMatrix& graph,
                                                    const Request& request) {
  return cohomology::api::cohomology_space(graph, request.dimension, request.scale,
                                           request.modulus, cohomology::model::CohomologyLimits{});
}

List class_terms(const std::vector<cohomology::model::CochainTerm>& terms) {
  List list;
  list.reserve(terms.size());
  for (const auto& term : terms) {
    List simplex;
    simplex.reserve(term.simplex.size());
    for (std::uint64_t vertex : term.simplex) {
      simplex.emplace_back(vertex);
    }
    list.emplace_back(Tuple{{std::move(simplex), std::uint64_t{term.coefficient}}});
  }
  return list;
}

Value space_record(const cohomology::model::CohomologySpace& space) {
  List counts;
  for (std::uint64_t count : space.simplex_counts) {
    counts.emplace_back(count);
  }
  List classes;
  classes.reserve(space.classes.size());
  for (const auto& basis_class : space.classes) {
    classes.emplace_back(
        Tuple{{common::records::hex_digest(basis_class.id), class_terms(basis_class.terms)}});
  }
  return Tuple{{common::records::hex_digest(space.id), std::move(counts), std::move(classes)}};
}

List relation_terms(const std::vector<cohomology::model::CohomologyRelationTerm>& terms) {
  List list;
  list.reserve(terms.size());
  for (const auto& term : terms) {
    list.emplace_back(
        Tuple{{common::records::hex_digest(term.class_id), std::uint64_t{term.coefficient}}});
  }
  return list;
}

Value relation_record(const cohomology::model::CohomologyRelation& relation) {
  List vectors;
  vectors.reserve(relation.vectors.size());
  for (const auto& vector : relation.vectors) {
    vectors.emplace_back(
        Tuple{{relation_terms(vector.old_terms), relation_terms(vector.new_terms)}});
  }
  return Tuple{{relation.old_rank, relation.new_rank, relation.old_image_rank,
                relation.new_image_rank, relation.old_kernel_rank, relation.new_kernel_rank,
                relation.relation_rank, relation.is_isomorphism(), std::move(vectors)}};
}

PyObject* object_or_raise(Outcome<Value> outcome) {
  if (!outcome) {
    raise(outcome.error());
    return nullptr;
  }
  return common::records::to_python(std::move(*outcome));
}

Outcome<Value> reported(Result<Value> result) {
  if (!result) {
    return std::unexpected(common::config::to_err(std::move(result.error())));
  }
  return std::move(*result);
}

PyObject* fixed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(fixed_signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  Request request;
  if (!bound || !bound->convert(0, n, triplets, request.dimension, request.scale,
                                request.modulus)) {
    return nullptr;
  }
  return object_or_raise(unlocked([&]() -> Outcome<Value> {
    return reported([&]() -> Result<Value> {
      auto graph = graph_within_limit(n, triplets, request);
      if (!graph) {
        return fail(std::move(graph.error()));
      }
      auto space = space_of(*graph, request);
      if (!space) {
        return fail(std::move(space.error()));
      }
      return space_record(*space);
    }());
  }));
}

PyObject* relate_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(relate_signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<Triplet> old_triplets;
  std::vector<Triplet> new_triplets;
  Request request;
  if (!bound || !bound->convert(0, n, old_triplets, new_triplets, request.dimension,
                                request.scale, request.modulus)) {
    return nullptr;
  }
  return object_or_raise(unlocked([&]() -> Outcome<Value> {
    return reported([&]() -> Result<Value> {
      auto old_graph = graph_within_limit(n, old_triplets, request);
      if (!old_graph) {
        return fail(std::move(old_graph.error()));
      }
      auto new_graph = graph_within_limit(n, new_triplets, request);
      if (!new_graph) {
        return fail(std::move(new_graph.error()));
      }
      auto old_space = space_of(*old_graph, request);
      if (!old_space) {
        return fail(std::move(old_space.error()));
      }
      auto new_space = space_of(*new_graph, request);
      if (!new_space) {
        return fail(std::move(new_space.error()));
      }
      auto relation = cohomology::api::cohomology_relation(
          *old_graph, *old_space, *new_graph, *new_space, cohomology::model::CohomologyLimits{});
      if (!relation) {
        return fail(std::move(relation.error()));
      }
      return relation_record(*relation);
    }());
  }));
}

}  // namespace

PyMethodDef fixed_cohomology = common::arguments::method<fixed_body>(fixed_signature);
PyMethodDef relate_fixed_cohomology = common::arguments::method<relate_body>(relate_signature);

}  // namespace kyven::bindings::topology
