#include "topology.hpp"

#include <algorithm>
#include <utility>

#include "common/arguments.hpp"
#include "common/config.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "explicit_certificate/model.hpp"

namespace kyven::bindings::topology {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;
using common::arguments::SimplexInput;
using common::config::display_err;

const Signature explicit_signature("compile_explicit_persistence",
                                   {{"simplices"}, {"max_dim", "1"}, {"modulus", "2"}});

// What the certificate yields, read before the lock is taken back.
struct ExplicitResult {
  std::vector<std::uint8_t> bytes;
  core::model::Diagram bars;
  std::vector<std::uint64_t> simplex_counts;
  std::vector<std::uint64_t> column_counts;
};

Outcome<ExplicitResult> compile(std::vector<SimplexInput> given, std::uint64_t max_dim,
                                std::uint32_t modulus) {
  const certificate::CertificateLimits limits = certificate::standard_limits;
  std::vector<std::vector<filtration::FilteredSimplex>> lists;
  for (SimplexInput& simplex : given) {
    if (simplex.vertices.empty()) {
      return std::unexpected(Failure::value_error("an explicit simplex cannot be empty"));
    }
    const std::uint64_t dimension = simplex.vertices.size() - 1;
    if (lists.size() <= dimension) {
      lists.resize(dimension + 1);
    }
    auto grade = filtration::ScalarGrade::from_value(simplex.grade);
    if (!grade) {
      return std::unexpected(display_err(std::move(grade.error())));
    }
    lists[dimension].push_back({std::move(simplex.vertices), *grade});
  }
  // Every dimension up to max_dim + 1 gets its list; a max_dim beyond the
  // limit gets none, since the build refuses it before reading any list.
  if (max_dim <= limits.max_dimension && lists.size() < max_dim + 2) {
    lists.resize(max_dim + 2);
  }
  std::vector<std::uint64_t> labels;
  if (!lists.empty()) {
    for (const auto& vertex : lists[0]) {
      labels.push_back(vertex.vertices.front());
    }
  }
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
  auto bytes = made->encode(limits);
  if (!bytes) {
    return std::unexpected(display_err(std::move(bytes.error())));
  }
  ExplicitResult result;
  result.bytes = std::move(*bytes);
  result.bars = made->bars;
  core::model::canonicalize(result.bars);
  for (const auto& list : made->complex.simplices()) {
    result.simplex_counts.push_back(list.size());
  }
  for (const auto& columns : made->change_columns) {
    result.column_counts.push_back(columns.size());
  }
  return result;
}

PyObject* count_list(const std::vector<std::uint64_t>& counts) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(counts.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    PyObject* count = PyLong_FromUnsignedLongLong(counts[k]);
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
    if (!items[k] || PyTuple_SetItem(tuple.get(), k, items[k].release()) < 0) {
      return nullptr;
    }
  }
  return tuple.release();
}

}  // namespace

PyMethodDef compile_explicit_persistence =
    common::arguments::method<explicit_body>(explicit_signature);

}  // namespace kyven::bindings::topology
