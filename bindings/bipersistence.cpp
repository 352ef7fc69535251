/*
 * Offers a degree-Rips H1 module on a finite grid, and the artifact recording claims about it, as
 * two Python classes. The factory gathers its arguments in a ModuleRequest, and build_module turns
 * them into graph, bifiltration, module and artifact with the lock released. Queries convert
 * grades and classes to library types, run under member_result, and become records through shaped,
 * with then chaining steps that may fail. The record_ members add claims to the same artifact that
 * the artifact getters read. The second class holds an artifact decoded from bytes and no module,
 * so it offers stored claims and verification, not new queries.
 */
#include "bipersistence.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bifiltration/degree_rips.hpp"
#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/model.hpp"
#include "bipersistence/module.hpp"
#include "bipersistence_records.hpp"
#include "circular/model.hpp"
#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/objects.hpp"
#include "common/records.hpp"
#include "distances/sparse.hpp"

namespace kyven::bindings::bipersistence {

namespace {

using ::kyven::bipersistence::Bigrade;
using ::kyven::bipersistence::BipersistenceModule;
using ::kyven::bipersistence::BipersistenceRegion;
using ::kyven::bipersistence::BipersistenceTerm;
using ::kyven::bipersistence::CohomologyClassAtlas;
using ::kyven::bipersistence::artifact::BipersistenceArtifact;
using ::kyven::bipersistence::artifact::BipersistenceArtifactLimits;
using circular::model::CircularCoordinateOptions;
using common::arguments::Bound;
using common::config::reported;
using common::config::to_err;
using common::arguments::Signature;
using common::arguments::with_self;
using common::objects::Borrowed;
using common::objects::Use;
using common::records::List;
using common::records::Tuple;
using common::records::Value;
using distances::SparseDistanceMatrix;
using distances::Triplet;

// The limits every module, claim and artifact of these classes is held to:
// the library's own values throughout.
const BipersistenceArtifactLimits bipersistence_limits{};

// A grade as given: (scale index, density index).
using GradeInput = std::tuple<std::uint64_t, std::uint64_t>;
// A class as given: (basis index, coefficient) pairs.
using ClassInput = std::vector<std::tuple<std::uint64_t, std::uint32_t>>;

// Repacks the pair, scale index first. Whether the indices lie on the module's grid is not tested
// here.
Bigrade bigrade(const GradeInput& grade) { return Bigrade{std::get<0>(grade), std::get<1>(grade)}; }

// Keeps the terms in the order given, repeated indices and zero coefficients included; [(0, 1),
// (2, 5)] becomes two terms with index 0 and index 2. Any demand for a canonical class is left to
// the library calls that receive the terms.
std::vector<BipersistenceTerm> class_terms(const ClassInput& input) {
  std::vector<BipersistenceTerm> terms;
  terms.reserve(input.size());
  for (const auto& [index, coefficient] : input) {
    terms.push_back(BipersistenceTerm{index, coefficient});
  }
  return terms;
}

// Order and repeated grades are passed on as given; BipersistenceRegion::create judges the list
// afterwards.
std::vector<Bigrade> bigrades(const std::vector<GradeInput>& input) {
  std::vector<Bigrade> grades;
  grades.reserve(input.size());
  for (const GradeInput& grade : input) {
    grades.push_back(bigrade(grade));
  }
  return grades;
}

// --- the module and its artifact ---

// The object's values: the module, which never changes, the artifact its
// claims are recorded in, and the limits both were made under.
struct BipersistenceState {
  // Read by the queries and also by the record_ members, which pass it along with the artifact.
  BipersistenceModule module;
  // Starts as the artifact built together with the module and is added to by the record_ members.
  BipersistenceArtifact artifact;
  // Handed to each recording and encoding call, so that later claims are held to the same limits
  // as the build.
  BipersistenceArtifactLimits limits;
};

// The default is formatted from the solver's constant, so the signature cannot drift from it. Both
// default strings must be defined above the signatures that call c_str() on them, because
// initialisation follows the order of definition.
const std::string family_tolerance_default =
    fmt::format("{}", circular::model::default_tolerance);
const std::string family_iterations_default =
    std::to_string(circular::model::default_max_iterations);

// The order of these six parameters is the order in which degree_rips_body converts them, so both
// have to change together.
const Signature degree_rips_signature(
    "degree_rips_bipersistence",
    {{"n"},
     {"triplets"},
     {"threshold", "None"},
     {"modulus", "47"},
     {"scales", "None", true},
     {"minimum_degrees", "None", true}},
    "Build a checked finite degree-Rips H1 module from weighted sparse edges.");
const Signature map_signature(with_self, "map", {{"lower"}, {"upper"}},
                              "Return one exact map, including its canonical matrix columns.");
const Signature map_rank_signature(with_self, "map_rank", {{"lower"}, {"upper"}},
                                   "Return one exact map rank between comparable grades.");
const Signature rectangle_rank_signature(
    with_self, "rectangle_rank", {{"lower"}, {"upper"}},
    "Return the generalized rank of a closed parameter rectangle.");
const Signature region_rank_signature(with_self, "region_rank", {{"grades"}},
                                      "Return the generalized rank of a connected finite region.");
const Signature class_atlas_signature(
    with_self, "class_atlas", {{"base"}, {"class"}},
    "Compute the exact extension atlas of one nonzero canonical class.");
// Tolerance and iteration limit must stay at positions 2 and 3, where convert_class_query reads
// them; the same holds for circular_family's recording counterpart.
const Signature circular_family_signature(
    with_self, "circular_family",
    {{"base"},
     {"class"},
     {"tolerance", family_tolerance_default.c_str()},
     {"max_iterations", family_iterations_default.c_str()}},
    "Compute checked circular coordinates for unique atlas extensions.");
const Signature record_rectangle_signature(
    with_self, "record_rectangle", {{"lower"}, {"upper"}},
    "Store one checked rectangle-rank claim in the artifact.");
const Signature record_region_signature(
    with_self, "record_region", {{"grades"}},
    "Add one checked connected-region rank claim to the artifact.");
const Signature record_class_atlas_signature(
    with_self, "record_class_atlas", {{"base"}, {"class"}},
    "Store one checked class atlas in the artifact and return its record.");
const Signature record_circular_family_signature(
    with_self, "record_circular_family",
    {{"base"},
     {"class"},
     {"tolerance", family_tolerance_default.c_str()},
     {"max_iterations", family_iterations_default.c_str()}},
    "Store checked circular data for a class atlas already in the artifact.");

// The arguments of a member taking two grades.
struct GradePair {
  Bigrade lower;
  Bigrade upper;
};

// Returns nothing, with the exception set, when binding or conversion fails. The grades are not
// compared here: whether lower really lies below upper is decided by the library call that
// follows.
std::optional<GradePair> convert_grade_pair(const Signature& signature, PyObject* const* args,
                                            Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  GradeInput lower;
  GradeInput upper;
  if (!bound || !bound->convert(0, lower, upper)) {
    return std::nullopt;
  }
  return GradePair{bigrade(lower), bigrade(upper)};
}

// The arguments of a member taking a list of grades.
std::optional<std::vector<Bigrade>> convert_grades(const Signature& signature,
                                                   PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  std::vector<GradeInput> grades;
  if (!bound || !bound->convert(0, grades)) {
    return std::nullopt;
  }
  return bigrades(grades);
}

// The arguments of a member taking a base grade and a class, and for the
// circular members the solver's options.
struct ClassQuery {
  Bigrade base;
  std::vector<BipersistenceTerm> terms;
  CircularCoordinateOptions options;
};

// Pass with_options as true only with a signature that has tolerance and max_iterations at
// positions 2 and 3. With false, the options keep their defaults and the atlas members do not read
// them.
std::optional<ClassQuery> convert_class_query(const Signature& signature, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames,
                                              bool with_options) {
  auto bound = Bound::bind(signature, args, nargs, kwnames);
  GradeInput base;
  ClassInput terms;
  CircularCoordinateOptions options;
  if (!bound || !bound->convert(0, base, terms) ||
      (with_options && !bound->convert(2, options.tolerance, options.max_iterations))) {
    return std::nullopt;
  }
  return ClassQuery{bigrade(base), class_terms(terms), options};
}

// The value of result handed to next (nothing for a result without one),
// or result's error as next's result.
template <class T, class Next>
auto then(Result<T> result, Next&& next) {
  // A void result has no value to pass on, so next is called without arguments; the two cases need
  // separate branches to compile.
  if constexpr (std::is_void_v<T>) {
    using Out = std::invoke_result_t<Next&>;
    if (!result) {
      // Out is whatever next returns, so the value type may change from step to step while the
      // error passes through unchanged. This also means that next has to return a Result, not a
      // bare value.
      return Out(std::unexpect, std::move(result.error()));
    }
    return next();
  } else {
    using Out = std::invoke_result_t<Next&, T&&>;
    if (!result) {
      return Out(std::unexpect, std::move(result.error()));
    }
    return next(std::move(*result));
  }
}

// The record shape makes of a library result's value (shape called with
// nothing for a result without one), or its error through to_err.
template <class T, class Shape>
Outcome<Value> shaped(Result<T> result, Shape&& shape) {
  if (!result) {
    return std::unexpected(to_err(std::move(result.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return shape();
  } else {
    // The value is passed as an lvalue, so a shape may take it by non-const reference and move out
    // of it, as artifact_bytes does.
    return shape(*result);
  }
}

// Shapes for use with shaped: none fits library calls that succeed without a value, and count fits
// those that return a bare number.
Value none() { return Value(); }
Value count(std::uint64_t value) { return Value(value); }

// Runs a member's library work with the lock held and shapes its outcome.
template <class Work>
PyObject* member_result(Work&& work) {
  // Members keep the interpreter lock for the whole computation, while the factories release it.
  return common::records::result_object(held(std::forward<Work>(work)));
}

using SharedState = Borrowed<BipersistenceState, Use::Shared>;
using ExclusiveState = Borrowed<BipersistenceState, Use::Exclusive>;

PyObject* map_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  auto grades = convert_grade_pair(map_signature, args, nargs, kwnames);
  if (!grades) {
    return nullptr;
  }
  // The closure refers to grades and self by reference, which is sound because the work is
  // finished before this function returns.
  return member_result([&] {
    return shaped(self.native().module.map(grades->lower, grades->upper), map_record);
  });
}

PyObject* map_rank_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  auto grades = convert_grade_pair(map_rank_signature, args, nargs, kwnames);
  if (!grades) {
    return nullptr;
  }
  // Computes the same full map as the map member and keeps its rank, so the two agree on the rank
  // and refuse the same pairs of grades. It saves building the matrix record, not computing the
  // map.
  return member_result([&] {
    return shaped(self.native().module.map(grades->lower, grades->upper),
                  [](const auto& map) { return count(map.rank); });
  });
}

PyObject* rectangle_rank_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  auto grades = convert_grade_pair(rectangle_rank_signature, args, nargs, kwnames);
  if (!grades) {
    return nullptr;
  }
  // The corner check yields no value, so then calls the rank step without arguments, and only if
  // the check passed. A bad pair is therefore reported by the check and never reaches
  // rectangle_rank.
  return member_result([&] {
    return shaped(
        then(::kyven::bipersistence::check_rectangle_corners(grades->lower, grades->upper),
             [&] { return self.native().module.rectangle_rank(grades->lower, grades->upper); }),
        count);
  });
}

PyObject* region_rank_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  auto grades = convert_grades(region_rank_signature, args, nargs, kwnames);
  if (!grades) {
    return nullptr;
  }
  // The grades are moved into the region, so the list is spent after this call. A list that create
  // refuses gives its error without any rank being computed.
  return member_result([&] {
    return shaped(then(BipersistenceRegion::create(std::move(*grades)),
                       [&](const BipersistenceRegion& region) {
                         return self.native().module.region_rank(region);
                       }),
                  count);
  });
}

PyObject* class_atlas_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  auto query = convert_class_query(class_atlas_signature, args, nargs, kwnames, false);
  if (!query) {
    return nullptr;
  }
  // Options are not involved here: the query was converted with false, and base and terms are all
  // that is passed.
  return member_result([&] {
    return shaped(self.native().module.class_atlas(query->base, query->terms), atlas_record);
  });
}

// The circular family of the class's atlas, with that atlas.
Result<std::pair<CohomologyClassAtlas, ::kyven::bipersistence::CircularCoordinateFamily>>
family_of(const BipersistenceModule& module, const ClassQuery& query) {
  using Solved = std::pair<CohomologyClassAtlas, ::kyven::bipersistence::CircularCoordinateFamily>;
  // The inner step captures atlas by reference and moves it out only after the family has been
  // computed from it. Moving it earlier would hand the solver an emptied atlas. An error from
  // either step ends the chain and becomes the result.
  return then(module.class_atlas(query.base, query.terms), [&](CohomologyClassAtlas atlas) {
    return then(module.circular_coordinate_family(atlas, query.options),
                [&](::kyven::bipersistence::CircularCoordinateFamily family) -> Result<Solved> {
                  return Solved{std::move(atlas), std::move(family)};
                });
  });
}

PyObject* circular_family_body(const SharedState& self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  auto query = convert_class_query(circular_family_signature, args, nargs, kwnames, true);
  if (!query) {
    return nullptr;
  }
  // The atlas half of the pair is dropped; record_circular_family_body needs both halves, which is
  // why family_of returns them together.
  return member_result([&] {
    return shaped(family_of(self.native().module, *query),
                  [](const auto& family) { return coordinate_record(family.second); });
  });
}

PyObject* record_rectangle_body(const ExclusiveState& self, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames) {
  auto grades = convert_grade_pair(record_rectangle_signature, args, nargs, kwnames);
  BipersistenceState& state = self.native();
  if (!grades) {
    return nullptr;
  }
  // Success gives no rank back, just none. A caller who wants the number asks rectangle_rank for
  // it.
  return member_result([&] {
    return shaped(::kyven::bipersistence::artifact::record_rectangle(
                      state.artifact, state.module, grades->lower, grades->upper, state.limits),
                  none);
  });
}

PyObject* record_region_body(const ExclusiveState& self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  auto grades = convert_grades(record_region_signature, args, nargs, kwnames);
  BipersistenceState& state = self.native();
  if (!grades) {
    return nullptr;
  }
  // The region is built and checked first, then moved into the recording call, so a refused list
  // of grades leaves the artifact untouched.
  return member_result([&] {
    return shaped(then(BipersistenceRegion::create(std::move(*grades)),
                       [&](BipersistenceRegion region) {
                         return ::kyven::bipersistence::artifact::record_region(
                             state.artifact, state.module, std::move(region), state.limits);
                       }),
                  none);
  });
}

PyObject* record_class_atlas_body(const ExclusiveState& self, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames) {
  auto query = convert_class_query(record_class_atlas_signature, args, nargs, kwnames, false);
  BipersistenceState& state = self.native();
  if (!query) {
    return nullptr;
  }
  // Three steps: compute the atlas, store it, and hand it on for the record. The last lambda runs
  // only if storing succeeded, so a returned record means the claim is in the artifact. Its return
  // type is spelled out because then needs a Result, and a plain return of atlas would deduce the
  // bare type.
  return member_result([&] {
    return shaped(then(state.module.class_atlas(query->base, query->terms),
                       [&](CohomologyClassAtlas atlas) {
                         return then(::kyven::bipersistence::artifact::record_class_atlas(
                                         state.artifact, state.module, atlas, state.limits),
                                     [&]() -> Result<CohomologyClassAtlas> { return atlas; });
                       }),
                  atlas_record);
  });
}

PyObject* record_circular_family_body(const ExclusiveState& self, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames) {
  auto query =
      convert_class_query(record_circular_family_signature, args, nargs, kwnames, true);
  BipersistenceState& state = self.native();
  // The family is solved before the stored atlas is looked for, so a
  // solver's refusal comes first.
  if (!query) {
    return nullptr;
  }
  // The atlas is computed again from base and class, and the recording call gets it to match
  // against the stored one, so record_class_atlas has to come first for the same class. The
  // options are passed as well, and they are the ones the family was solved under.
  return member_result([&] {
    return shaped(
        then(family_of(state.module, *query),
             [&](auto solved) {
               return ::kyven::bipersistence::artifact::record_circular_family(
                   state.artifact, state.module, solved.first, std::move(solved.second),
                   query->options, state.limits);
             }),
        coordinate_record);
  });
}

PyObject* modulus_body(const BipersistenceState& state) {
  return PyLong_FromUnsignedLong(state.module.modulus());
}

PyObject* scales_body(const BipersistenceState& state) {
  return common::records::to_python(Value(state.module.scales()));
}

PyObject* minimum_degrees_body(const BipersistenceState& state) {
  return common::records::to_python(Value(state.module.minimum_degrees()));
}

// Each tuple puts the scale index before the density index, the same order in which grades are
// given as arguments, so its first two entries can be passed back as a grade.
PyObject* node_ranks_body(const BipersistenceState& state) {
  List ranks;
  ranks.reserve(state.module.nodes().size());
  for (const auto& node : state.module.nodes()) {
    ranks.emplace_back(Tuple{{node.grade.scale, node.grade.density, node.rank}});
  }
  return common::records::to_python(std::move(ranks));
}

// Uses the same record shape as the map member, so cover maps and queried maps can be read by the
// same Python code.
PyObject* cover_maps_body(const BipersistenceState& state) {
  List maps;
  maps.reserve(state.module.maps().size());
  for (const auto& map : state.module.maps()) {
    maps.push_back(map_record(map));
  }
  return common::records::to_python(std::move(maps));
}

// The bytes of a verified artifact: verified by exact replay every time.
Outcome<Value> artifact_bytes(const BipersistenceArtifact& artifact,
                              const BipersistenceArtifactLimits& limits) {
  // The lambda takes the encoded bytes by reference and moves them into the record, which avoids a
  // copy of the whole artifact.
  return shaped(artifact.encode(limits), [](std::vector<std::uint8_t>& bytes) {
    return Value(common::records::Bytes{std::move(bytes)});
  });
}

// Nothing is cached, so each read of the attribute pays for the replay again; a caller who needs
// the bytes twice does well to keep them.
PyObject* artifact_body(const BipersistenceState& state) {
  return member_result([&] { return artifact_bytes(state.artifact, state.limits); });
}

PyObject* artifact_summary_body(const BipersistenceState& state) {
  return common::records::to_python(summary_record(state.artifact));
}

// The six queries borrow the state shared; the four record_ members change the artifact and borrow
// it exclusively. The Use written here has to agree with the state type in the body's parameter.
common::objects::Class<BipersistenceState> bipersistence_class(
    "kyven_tda._core.Bipersistence",
    "A complete finite degree-Rips H1 module with checked derived queries.",
    {
        common::objects::method<BipersistenceState, Use::Shared, map_body>(map_signature),
        common::objects::method<BipersistenceState, Use::Shared, map_rank_body>(
            map_rank_signature),
        common::objects::method<BipersistenceState, Use::Shared, rectangle_rank_body>(
            rectangle_rank_signature),
        common::objects::method<BipersistenceState, Use::Shared, region_rank_body>(
            region_rank_signature),
        common::objects::method<BipersistenceState, Use::Shared, class_atlas_body>(
            class_atlas_signature),
        common::objects::method<BipersistenceState, Use::Shared, circular_family_body>(
            circular_family_signature),
        common::objects::method<BipersistenceState, Use::Exclusive, record_rectangle_body>(
            record_rectangle_signature),
        common::objects::method<BipersistenceState, Use::Exclusive, record_region_body>(
            record_region_signature),
        common::objects::method<BipersistenceState, Use::Exclusive, record_class_atlas_body>(
            record_class_atlas_signature),
        common::objects::method<BipersistenceState, Use::Exclusive,
                                record_circular_family_body>(record_circular_family_signature),
    },
    {
        common::objects::getter<BipersistenceState, modulus_body>(
            "modulus", "Return the prime coefficient modulus."),
        common::objects::getter<BipersistenceState, scales_body>(
            "scales", "Return scale values in ascending order."),
        common::objects::getter<BipersistenceState, minimum_degrees_body>(
            "minimum_degrees", "Return minimum-degree levels in descending order."),
        common::objects::getter<BipersistenceState, node_ranks_body>(
            "node_ranks", "Return `(scale_index, density_index, rank)` for every grid node."),
        common::objects::getter<BipersistenceState, cover_maps_body>(
            "cover_maps", "Return every horizontal and vertical cover map."),
        common::objects::getter<BipersistenceState, artifact_body>(
            "artifact", "Return canonical `KYVENBP` bytes for the current artifact."),
        common::objects::getter<BipersistenceState, artifact_summary_body>(
            "artifact_summary", "Return structural counts for the current artifact."),
    });

// The factory's arguments.
struct ModuleRequest {
  std::uint64_t n = 0;
  std::vector<Triplet> triplets;
  // Left empty, build_module may fill in the last declared scale instead.
  std::optional<double> threshold;
  // Equal to the default written in degree_rips_signature; change both together.
  std::uint32_t modulus = 47;
  // Has to be given together with minimum_degrees or not at all, which build_module enforces.
  std::optional<std::vector<double>> scales;
  std::optional<std::vector<std::uint64_t>> minimum_degrees;
};

// The largest weight of edges the graph builder accepted; 0.0 without any.
double largest_weight(const std::vector<Triplet>& triplets) {
  // Weights 0.5, 2.0 and 1.5 give 2.0. Starting at 0.0 gives the empty list its answer, and would
  // hide negative weights, so this must run after the graph builder has accepted the triplets.
  double largest = 0.0;
  for (const Triplet& triplet : triplets) {
    if (triplet.d > largest) {
      largest = triplet.d;
    }
  }
  return largest;
}

// On the declared grid when there is one, else on the default grid.
Result<bifiltration::DegreeRipsBifiltration> bifiltration_of(
    const SparseDistanceMatrix& graph, ModuleRequest& request,
    const bifiltration::DegreeRipsParameters& parameters,
    const BipersistenceArtifactLimits& limits) {
  // Testing scales alone is enough because build_module has already refused a request with one
  // list and not the other. Both lists are moved out, so request.scales must not be read after
  // this call.
  std::optional<::kyven::bipersistence::DegreeRipsGrid> declared;
  if (request.scales) {
    declared.emplace(std::move(*request.scales), std::move(*request.minimum_degrees));
  }
  return ::kyven::bipersistence::module_bifiltration(graph, std::move(declared), parameters,
                                                     limits.module);
}

// The order of checks decides which error a caller sees: the triplets first, then a half-declared
// grid, then size, bifiltration and modulus. The request is taken by mutable reference because its
// grid is moved out on the way.
Outcome<BipersistenceState> build_module(ModuleRequest& request) {
  const BipersistenceArtifactLimits& limits = bipersistence_limits;
  bifiltration::DegreeRipsParameters parameters;
  parameters.threshold = request.threshold;
  // Scales [0.5, 1.0, 2.0] without a threshold give a threshold of 2.0. An explicit threshold wins
  // over the grid. The test for an empty list is needed because back() on an empty vector is
  // undefined; such a list goes on to the library with no threshold set.
  if (!parameters.threshold && request.scales && !request.scales->empty()) {
    parameters.threshold = request.scales->back();
  }
  // Fixed, since this class exposes the H1 module; it is not a caller's option.
  parameters.dimension = 1;
  parameters.limits = limits.bifiltration;

  // Above the vertex limit the graph is never built: its rows grow with n
  // (32 GB at 2^32 - 1) for a request refused anyway. Its refusals, and the
  // bifiltration's up to the vertex limit, are found without it.
  const bool oversized =
      !bifiltration::check_degree_rips_vertex_count(request.n, parameters).has_value();
  // An oversized request still has its triplets examined, but the successful result then holds no
  // graph. The double dereference further down is valid only because the oversized branch returns
  // before it.
  auto graph = reported(
      SparseDistanceMatrix::from_admitted_triplets(!oversized, request.n, request.triplets));
  if (!graph) {
    return std::unexpected(std::move(graph.error()));
  }
  // Both lists or neither may pass. bifiltration_of relies on this when it dereferences
  // minimum_degrees after looking at scales alone.
  if (request.scales.has_value() != request.minimum_degrees.has_value()) {
    return std::unexpected(to_err(
        Error::invalid_input("a declared grid needs both scales and minimum_degrees")));
  }
  if (oversized) {
    // A view of the request's own scales, not a copy. It stays valid because they are not moved
    // anywhere on this path.
    std::optional<std::span<const double>> declared;
    if (request.scales) {
      declared.emplace(*request.scales);
    }
    // Stands in for the checks that would otherwise run on the graph: the vertex count, the
    // largest weight and the declared scales are enough to find the refusal to report.
    auto refused = reported(bifiltration::check_degree_rips_size(
        request.n, largest_weight(request.triplets), declared, parameters));
    if (!refused) {
      return std::unexpected(std::move(refused.error()));
    }
    // The vertex count was refused above, so the size check has to refuse too. Getting here means
    // that the two checks disagree, which is an internal error and not the caller's, hence a
    // panic.
    return std::unexpected(Failure{Failure::Kind::Panic, "an oversized graph passed its checks"});
  }

  auto bifiltration = reported(bifiltration_of(**graph, request, parameters, limits));
  if (!bifiltration) {
    return std::unexpected(std::move(bifiltration.error()));
  }
  auto built = reported(BipersistenceArtifact::build(*bifiltration, request.modulus, limits));
  if (!built) {
    return std::unexpected(std::move(built.error()));
  }
  // build returns the artifact first and the module second, while the state lists the module
  // first, so the pair is unpacked in reverse.
  return BipersistenceState{std::move(built->second), std::move(built->first), limits};
}

PyObject* degree_rips_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(degree_rips_signature, args, nargs, kwnames);
  ModuleRequest request;
  if (!bound || !bound->convert(0, request.n, request.triplets, request.threshold,
                                request.modulus, request.scales, request.minimum_degrees)) {
    return nullptr;
  }
  // The request lives in this frame and is captured by reference; unlocked finishes with it before
  // the function returns. All Python arguments have become native values by now, so the work needs
  // no interpreter lock.
  return bipersistence_class.created(unlocked([&] { return build_module(request); }));
}

// --- the decoded artifact ---

// The object's values: the decoded artifact and the limits it is held to.
struct ArtifactState {
  // No method or getter of this class writes to it, so after loading the object answers the same
  // for its whole life.
  BipersistenceArtifact artifact;
  BipersistenceArtifactLimits limits;
};

const Signature load_signature(
    "load_bipersistence_artifact", {{"bytes"}},
    "Decode and verify `KYVENBP` bytes without rebuilding a Python module.");
const Signature verify_signature(with_self, "verify", {},
                                 "Verify the artifact by exact degree-Rips replay.");

PyObject* verify_body(const Borrowed<ArtifactState, Use::Shared>& self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) {
  if (!Bound::bind(verify_signature, args, nargs, kwnames)) {
    return nullptr;
  }
  const ArtifactState& state = self.native();
  // A failed replay comes back as an error and success as none, so there is no boolean to test.
  // The outcome is not remembered: each call replays again.
  return member_result([&] { return shaped(state.artifact.verify(state.limits), none); });
}

// Encodes the decoded artifact anew, as the bytes given to load_body are not kept. It shares
// artifact_bytes with the other class, including the replay on each read.
PyObject* bytes_body(const ArtifactState& state) {
  return member_result([&] { return artifact_bytes(state.artifact, state.limits); });
}

PyObject* summary_body(const ArtifactState& state) {
  return common::records::to_python(summary_record(state.artifact));
}

// Lists the claims stored in the artifact; no rank is computed here, and the same goes for the
// regions and class atlases below.
PyObject* rectangles_body(const ArtifactState& state) {
  return common::records::to_python(rectangle_records(state.artifact));
}

PyObject* regions_body(const ArtifactState& state) {
  return common::records::to_python(region_records(state.artifact));
}

PyObject* class_atlases_body(const ArtifactState& state) {
  return common::records::to_python(class_atlas_records(state.artifact));
}

// Its single method borrows shared, since nothing here records new claims.
common::objects::Class<ArtifactState> artifact_class(
    "kyven_tda._core.BipersistenceArtifact",
    "A decoded and independently verifiable `KYVENBP` artifact.",
    {
        common::objects::method<ArtifactState, Use::Shared, verify_body>(verify_signature),
    },
    {
        common::objects::getter<ArtifactState, bytes_body>("bytes",
                                                           "Return canonical artifact bytes."),
        common::objects::getter<ArtifactState, summary_body>(
            "summary", "Return structural counts from the artifact."),
        common::objects::getter<ArtifactState, rectangles_body>(
            "rectangles", "Return stored generalized rectangle-rank claims."),
        common::objects::getter<ArtifactState, regions_body>(
            "regions", "Return stored generalized connected-region rank claims."),
        common::objects::getter<ArtifactState, class_atlases_body>(
            "class_atlases", "Return stored class-extension atlases."),
    });

PyObject* load_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(load_signature, args, nargs, kwnames);
  // The input is converted into a vector owned by this call, so the decoder can read it with the
  // lock released, without touching a Python object.
  std::vector<std::uint8_t> bytes;
  if (!bound || !bound->convert(0, bytes)) {
    return nullptr;
  }
  return artifact_class.created(unlocked([&]() -> Outcome<ArtifactState> {
    auto artifact = reported(BipersistenceArtifact::decode(bytes, bipersistence_limits));
    if (!artifact) {
      return std::unexpected(std::move(artifact.error()));
    }
    // The state keeps the limits used for decoding, so later verify and bytes calls are held to
    // the same ones.
    return ArtifactState{std::move(*artifact), bipersistence_limits};
  }));
}

}  // namespace

// Has to follow degree_rips_signature in this file, as the entry is made from it during
// initialisation.
PyMethodDef degree_rips_bipersistence =
    common::arguments::method<degree_rips_body>(degree_rips_signature);

PyMethodDef load_bipersistence_artifact = common::arguments::method<load_body>(load_signature);

PyObject* bipersistence_type() { return bipersistence_class.type(); }

PyObject* bipersistence_artifact_type() { return artifact_class.type(); }

}  // namespace kyven::bindings::bipersistence
