#include "engine/solver.hpp"

#include <algorithm>

#include "engine/instances.hpp"
#include "core/phase.hpp"
#include "core/stop.hpp"

namespace kyven::engine::solver {

Result<std::uint64_t> validate_params(const RipsParameters& parameters) {
  if (auto threshold = core::model::check_threshold(parameters.threshold); !threshold) {
    return fail(threshold.error());
  }
  if (!is_supported_modulus(parameters.modulus)) {
    return fail(Error::invalid_input("modulus must be a prime below {}, got {}", modulus_bound,
                                     parameters.modulus));
  }
  return parameters.modulus;
}

Result<Checked> check(const RipsParameters& parameters) {
  auto modulus = validate_params(parameters);
  if (!modulus) {
    return fail(modulus.error());
  }
  return Checked{parameters, *modulus};
}

namespace {

using engine::Engine;

// Calls work with the field the validated modulus selects.
template <class Work>
auto with_field(std::uint64_t modulus, Work&& work) {
  if (modulus == 2) {
    return work(field::Z2{});
  }
  return work(field::Fp::create(modulus));
}

}  // namespace

Result<void> check_index_space(std::uint64_t n, const Checked& checked) {
  // A run on no vertex ends before any engine is built.
  if (n == 0) {
    return {};
  }
  return with_field(checked.modulus, [&](auto field) {
    return engine::check_index_space(n, checked.parameters.max_dim, field);
  });
}

namespace {

// Every entry point: choose the field, build the engine on the call's pool,
// run, sort.
template <Distances Matrix>
Result<Diagram> run_engine(const typename Matrix::Source& matrix, const Checked& checked,
                           core::pool::CallPool& pool) {
  if (matrix.n == 0) {
    return Diagram{};
  }
  return core::stop::guard([&] {
    return with_field(checked.modulus, [&](auto field) -> Result<Diagram> {
      using FieldEngine = Engine<decltype(field), Matrix>;
      core::phase::Timer building("engine setup");
      auto engine = FieldEngine::create(matrix, checked.parameters, std::move(field), pool);
      building.stop();
      if (!engine) {
        return fail(engine.error());
      }
      Diagram bars;
      engine->run(bars);
      core::phase::Timer sorting("canonical sort");
      core::model::canonicalize(bars);
      return bars;
    });
  });
}

// The layout of a dense matrix is chosen once per call, so that no inner
// loop asks for it again.
Result<Diagram> run_dense(const distances::DistanceMatrix& matrix, const Checked& checked,
                          core::pool::CallPool& pool) {
  if (matrix.square) {
    return run_engine<representation::Square>(matrix, checked, pool);
  }
  return run_engine<representation::Condensed>(matrix, checked, pool);
}

// A call of its own: checked here, with a pool of its own.
template <class Matrix, class Run>
Result<Diagram> run_alone(const Matrix& matrix, const RipsParameters& parameters, Run&& run) {
  auto checked = check(parameters);
  if (!checked) {
    return fail(checked.error());
  }
  core::pool::CallPool pool(parameters.threads);
  return run(matrix, *checked, pool);
}

}  // namespace

Result<Diagram> compute(const distances::DistanceMatrix& matrix, const Checked& checked,
                        core::pool::CallPool& pool) {
  return run_dense(matrix, checked, pool);
}

Result<Diagram> compute_in(const distances::SparseDistanceMatrix& matrix, const Checked& checked,
                           core::pool::CallPool& pool) {
  return run_engine<representation::Sparse>(matrix, checked, pool);
}

Result<Diagram> compute(const distances::DistanceMatrix& matrix, const RipsParameters& parameters) {
  return run_alone(matrix, parameters, run_dense);
}

Result<Diagram> compute_in(const distances::SparseDistanceMatrix& matrix,
                           const RipsParameters& parameters) {
  return run_alone(matrix, parameters, run_engine<representation::Sparse>);
}

}  // namespace kyven::engine::solver
