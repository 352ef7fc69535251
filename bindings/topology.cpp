/*
 * Computes cohomology of given graphs, relates the cohomology of two graphs, and compiles a
 * persistence certificate from explicitly listed simplices. The two cohomology functions share
 * graphs_of and space_of, so both judge a request and build spaces in the same way, and then turn
 * the result into a Value for result_object. The explicit path goes through compile, which gathers
 * everything it needs into an ExplicitResult while the interpreter lock is released; explicit_body
 * then makes the Python objects itself. Library failures leave the cohomology functions through
 * reported and compile through display_err.
 */
#include "topology.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cohomology/api.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "explicit_certificate/model.hpp"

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

// The settings shared by both cohomology functions. One Request serves both graphs of a relation,
// so the two spaces have the same dimension, scale and modulus.
struct Request {
  std::uint64_t dimension = 0;
  double scale = 0.0;
  std::uint32_t modulus = 2;
};

// The graphs of n vertices with the given triplet lists, in order, as the
// space request judges n: a request the cohomology refuses builds no graph
// (rows by n could take the whole machine for a request refused anyway), and
// gives each list's refusals and then its own.
Result<std::vector<SparseDistanceMatrix>> graphs_of(
    std::uint64_t n, std::initializer_list<const std::vector<Triplet>*> lists,
    const Request& request) {
  // The verdict is kept rather than returned at once, so that a bad triplet in any list is
  // reported before a refused request.
  auto judged = cohomology::api::check_space_request(n, request.dimension, request.scale,
                                                     request.modulus,
                                                     cohomology::model::CohomologyLimits{});
  std::vector<SparseDistanceMatrix> graphs;
  for (const std::vector<Triplet>* triplets : lists) {
    auto graph = SparseDistanceMatrix::from_admitted_triplets(judged.has_value(), n, *triplets);
    if (!graph) {
      return fail(std::move(graph.error()));
    }
    // An empty optional means that the request was refused and no graph was built; the function
    // then ends at the test after the loop.
    if (*graph) {
      graphs.push_back(std::move(**graph));
    }
  }
  // Past this point there is one graph for each list, in the order of the lists. The callers
  // depend on it when they take the front or index 0 and 1 without a size check.
  if (!judged) {
    return fail(std::move(judged.error()));
  }
  return graphs;
}

// Uses the same default limits as the check in graphs_of, so the space is computed under the
// limits by which the request was judged.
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
    // The coefficient is widened to the 64-bit integer that a Value holds; the braces would reject
    // a narrowing conversion at compile time.
    list.emplace_back(Tuple{{std::move(simplex), std::uint64_t{term.coefficient}}});
  }
  return list;
}

// A triple of the space's identity, its simplex counts, and its classes, each with an identity and
// its terms.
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

// Class identities are written with hex_digest as in space_record, so a term can be matched by its
// text to a class reported by fixed_cohomology.
List relation_terms(const std::vector<cohomology::model::CohomologyRelationTerm>& terms) {
  List list;
  list.reserve(terms.size());
  for (const auto& term : terms) {
    list.emplace_back(
        Tuple{{common::records::hex_digest(term.class_id), std::uint64_t{term.coefficient}}});
  }
  return list;
}

// A tuple of nine items: seven ranks, the isomorphism flag, which is computed on call rather than
// stored here, and the vectors, each a pair of old and new terms.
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

PyObject* fixed_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(fixed_signature, args, nargs, kwnames);
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  Request request;
  if (!bound || !bound->convert(0, n, triplets, request.dimension, request.scale,
                                request.modulus)) {
    return nullptr;
  }
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    // The inner lambda is called on the spot, so reported receives its finished Result and turns
    // it into an Outcome. This lets the steps inside use plain early returns with the library's
    // own errors.
    return common::config::reported([&]() -> Result<Value> {
      auto graphs = graphs_of(n, {&triplets}, request);
      if (!graphs) {
        return fail(std::move(graphs.error()));
      }
      // One list went in, so a successful graphs_of holds exactly one graph and front is valid.
      auto space = space_of(graphs->front(), request);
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
  return common::records::result_object(unlocked([&]() -> Outcome<Value> {
    return common::config::reported([&]() -> Result<Value> {
      // Both graphs are built before either space is computed, so a bad new triplet is reported
      // ahead of any failure in the old graph's cohomology.
      auto graphs = graphs_of(n, {&old_triplets, &new_triplets}, request);
      if (!graphs) {
        return fail(std::move(graphs.error()));
      }
      // These are references into graphs, which must stay unchanged until the relation has been
      // computed.
      const SparseDistanceMatrix& old_graph = (*graphs)[0];
      const SparseDistanceMatrix& new_graph = (*graphs)[1];
      auto old_space = space_of(old_graph, request);
      if (!old_space) {
        return fail(std::move(old_space.error()));
      }
      auto new_space = space_of(new_graph, request);
      if (!new_space) {
        return fail(std::move(new_space.error()));
      }
      // Each space has to be passed next to the graph it was computed from; exchanging the pairs
      // would swap the old and new sides of the record.
      auto relation = cohomology::api::cohomology_relation(
          old_graph, *old_space, new_graph, *new_space, cohomology::model::CohomologyLimits{});
      if (!relation) {
        return fail(std::move(relation.error()));
      }
      return relation_record(*relation);
    }());
  }));
}

using common::arguments::SimplexInput;
using common::config::display_err;

// The defaults repeat the initial values of max_dim and modulus in explicit_body.
const Signature explicit_signature("compile_explicit_persistence",
                                   {{"simplices"}, {"max_dim", "1"}, {"modulus", "2"}});

// What the certificate yields, read before the lock is taken back.
struct ExplicitResult {
  // Plain C++ data, so it can be filled without the lock; explicit_body turns the four members
  // into Python objects in this order.
  std::vector<std::uint8_t> bytes;
  core::model::Diagram bars;
  std::vector<std::uint64_t> simplex_counts;
  std::vector<std::uint64_t> column_counts;
};

// Sorts the simplices by dimension, builds a filtered complex from them, and certifies its
// reduction. The list is taken by value because the vertices are moved out of it.
Outcome<ExplicitResult> compile(std::vector<SimplexInput> given, std::uint64_t max_dim,
                                std::uint32_t modulus) {
  const certificate::CertificateLimits limits = certificate::standard_limits;
  std::vector<std::vector<filtration::FilteredSimplex>> lists;
  for (SimplexInput& simplex : given) {
    // This must come before the subtraction below, where a size of zero would wrap to the largest
    // unsigned value and ask for a huge list.
    if (simplex.vertices.empty()) {
      return std::unexpected(Failure::value_error("an explicit simplex cannot be empty"));
    }
    const std::uint64_t dimension = simplex.vertices.size() - 1;
    // A simplex of three vertices has dimension 2 and needs lists 0 to 2. Growing on demand lets
    // simplices arrive in any order of dimension, and dimensions passed over get empty lists.
    if (lists.size() <= dimension) {
      lists.resize(dimension + 1);
    }
    auto grade = filtration::ScalarGrade::from_value(simplex.grade);
    if (!grade) {
      return std::unexpected(display_err(std::move(grade.error())));
    }
    // Simplices of one dimension keep the order in which they were given; nothing is sorted or
    // merged here.
    lists[dimension].push_back({std::move(simplex.vertices), *grade});
  }
  // Every dimension up to max_dim + 1 gets its list; a max_dim beyond the
  // limit gets none, since the build refuses it before reading any list.
  if (max_dim <= limits.max_dimension && lists.size() < max_dim + 2) {
    // With max_dim 1 this gives at least the three lists for dimensions 0, 1 and 2. The size test
    // means it only grows: input that reaches dimension 3 keeps its four lists. Testing the limit
    // first also keeps max_dim + 2 from wrapping.
    lists.resize(max_dim + 2);
  }
  // Labels come only from the listed single vertices; a vertex that appears only within a larger
  // simplex is not added to them.
  std::vector<std::uint64_t> labels;
  if (!lists.empty()) {
    for (const auto& vertex : lists[0]) {
      labels.push_back(vertex.vertices.front());
    }
  }
  // std::unique removes only neighbouring repeats, hence the sort. Vertices 3, 1, 3 give labels 1,
  // 3, while both entries for 3 remain in lists[0] for create to judge.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  auto complex = filtration::FilteredSimplicialComplex::create(std::move(labels), std::move(lists));
  if (!complex) {
    return std::unexpected(display_err(std::move(complex.error())));
  }
  using explicit_certificate::ExplicitReductionCertificate;
  auto made = ExplicitReductionCertificate::build(*complex, max_dim, modulus, limits);
  if (!made) {
    return std::unexpected(display_err(std::move(made.error())));
  }
  // The certificate is encoded before its bars are copied and put in order for the caller, so that
  // ordering does not touch the bytes.
  auto bytes = made->encode(limits);
  if (!bytes) {
    return std::unexpected(display_err(std::move(bytes.error())));
  }
  ExplicitResult result;
  result.bytes = std::move(*bytes);
  result.bars = made->bars;
  core::model::canonicalize(result.bars);
  // Counted in the complex held by the certificate, since lists was moved away when the complex
  // was created.
  for (const auto& list : made->complex.simplices()) {
    result.simplex_counts.push_back(list.size());
  }
  for (const auto& columns : made->change_columns) {
    result.column_counts.push_back(columns.size());
  }
  return result;
}

// Returns a new reference, or null with an exception set. Called only with the lock held.
PyObject* count_list(const std::vector<std::uint64_t>& counts) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(counts.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    PyObject* count = PyLong_FromUnsignedLongLong(counts[k]);
    // PyList_SetItem takes over the count even when it fails, so the count is never released here;
    // the list itself is dropped by its Ref on an early return.
    if (count == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), count) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* explicit_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(explicit_signature, args, nargs, kwnames);
  std::vector<SimplexInput> simplices;
  std::uint64_t max_dim = 1;
  std::uint32_t modulus = 2;
  if (!bound || !bound->convert(0, simplices, max_dim, modulus)) {
    return nullptr;
  }
  // The simplices are moved into compile, so the local vector must not be used afterwards.
  auto result = unlocked([&]() { return compile(std::move(simplices), max_dim, modulus); });
  if (!result) {
    raise(result.error());
    return nullptr;
  }
  Ref items[4] = {
      Ref(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(result->bytes.data()),
                                    static_cast<Py_ssize_t>(result->bytes.size()))),
      Ref(common::records::bar_list(result->bars)), Ref(count_list(result->simplex_counts)),
      Ref(count_list(result->column_counts))};
  Ref tuple(PyTuple_New(4));
  if (!tuple) {
    return nullptr;
  }
  for (Py_ssize_t k = 0; k < 4; ++k) {
    // A null item means its making failed, and the exception is already set. PyTuple_SetItem takes
    // over the released reference whether or not it succeeds, and items not yet moved are freed by
    // their Refs.
    if (!items[k] || PyTuple_SetItem(tuple.get(), k, items[k].release()) < 0) {
      return nullptr;
    }
  }
  return tuple.release();
}

}  // namespace

// Each definition pairs a body with the signature it binds; a mismatch would convert arguments
// against the wrong names.
PyMethodDef compile_explicit_persistence =
    common::arguments::method<explicit_body>(explicit_signature);
PyMethodDef fixed_cohomology = common::arguments::method<fixed_body>(fixed_signature);
PyMethodDef relate_fixed_cohomology = common::arguments::method<relate_body>(relate_signature);

}  // namespace kyven::bindings::topology
