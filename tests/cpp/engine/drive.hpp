#pragma once

// Drives the engine's steps over a sparse graph as the persistent-classes
// subsystem does, and keeps what every reduction gave: its pivot map, the
// bars and, where asked, the dimension-1 class records (which carry the
// recorded reduction terms of every dimension-1 bar).

#include <gtest/gtest.h>

#include "engine/engine.hpp"

namespace kyven::engine::testing_drive {

struct Trace {
  std::vector<PivotMap> pivots;
  core::model::Diagram bars;
  std::vector<RawH1Class> classes;
};

// Dimension 1 is reduced serially with class records when classes is set
// (in parallel where it may otherwise); higher dimensions in parallel where
// they may. forms picks the working forms of the engine; Matrix the
// representation the input is read through (a graph by default).
template <class Field, class Matrix = representation::Sparse>
Trace drive(const typename Matrix::Source& graph, core::model::RipsParameters parameters,
            Field field, WorkingForms forms = {}, bool classes = true) {
  core::pool::CallPool pool(parameters.threads);
  auto engine = Engine<Field, Matrix>::create(graph, parameters, std::move(field), pool);
  EXPECT_TRUE(engine.has_value());
  engine->forms = forms;
  Trace trace;
  auto edges = engine->edges();
  auto columns = engine->dim0_pairs(edges, trace.bars);
  simplex::SimplexList previous;
  previous.append(edges);
  PivotMap previous_pivots;
  for (std::uint64_t d = 1; d <= engine->maxdim; ++d) {
    PivotMap pivots;
    const bool records = classes && d == 1;
    const std::uint64_t workers = records ? 0 : engine->parallel_workers(columns.size());
    if (workers != 0) {
      auto [map, bars] = engine->reduce_dimension_parallel(columns, d, previous_pivots, workers);
      pivots = std::move(map);
      trace.bars.insert(trace.bars.end(), bars.begin(), bars.end());
    } else {
      pivots = engine->reduce_dimension_impl(columns, d, previous_pivots, trace.bars,
                                             records ? &trace.classes : nullptr);
    }
    if (d < engine->maxdim) {
      auto [kept, next] = engine->assemble(previous, d + 1, pivots, d + 1 < engine->maxdim);
      previous = std::move(kept);
      columns = std::move(next);
    }
    trace.pivots.push_back(pivots);
    previous_pivots = std::move(pivots);
  }
  core::model::canonicalize(trace.bars);
  return trace;
}

// Whether two runs recorded the same classes, terms included.
inline bool same_classes(const std::vector<RawH1Class>& a, const std::vector<RawH1Class>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].death_simplex != b[k].death_simplex || !(a[k].bar == b[k].bar) ||
        a[k].scale != b[k].scale || !(a[k].birth_simplex == b[k].birth_simplex) ||
        a[k].terms.size() != b[k].terms.size()) {
      return false;
    }
    for (std::size_t t = 0; t < a[k].terms.size(); ++t) {
      const auto& x = a[k].terms[t];
      const auto& y = b[k].terms[t];
      if (x.diameter != y.diameter || x.index != y.index || x.coefficient != y.coefficient) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace kyven::engine::testing_drive
