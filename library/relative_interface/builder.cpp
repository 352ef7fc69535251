/*
 * Shrinks a filtered complex to a core by cancelling pairs of cells around protected vertices,
 * reduces that core and records each stage in a certificate. The graph builders lead into one
 * another: build names the vertices 0 to n - 1, build_labeled makes the flag complex, and
 * build_complex turns it into cell maps. Those maps, or the lists given to from_cells, end in
 * cancel_and_reduce, which does the shared work. A certificate built from a graph is returned only
 * if its bars match those of the compute engine. Requests are checked against the limits before
 * the costly steps.
 */
#include <algorithm>

#include "core/cancel.hpp"
#include "core/memory.hpp"
#include "core/model.hpp"
#include "core/phase.hpp"
#include "core/stop.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/bounds.hpp"
#include "relative_interface/cancellation.hpp"
#include "relative_interface/chain.hpp"
#include "relative_interface/composition.hpp"
#include "relative_interface/digest.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/reduction.hpp"
#include "relative_interface/validation.hpp"
#include "zp/field.hpp"

namespace kyven::relative_interface {

namespace {

using certificate::certificate_failure;

// Cancels the maps to their core, reduces and digests it. cells: the input
// lists the caller gave, or nothing when the maps were made from a complex
// whose invariants are those the chain check establishes; given lists are
// checked and their maps made here. The cells are worked on by place in the
// maps; the record's lists are made from them last.
CertificateResult<RelativeInterfaceCertificate> cancel_and_reduce(
    std::optional<CellLists> cells, std::optional<composition::CellMaps> built,
    std::uint64_t dimension, std::uint32_t p, std::span<const std::uint64_t> protected_vertices,
    const CertificateLimits& limits) {
  RelativeInterfaceCertificate certificate;
  certificate.dimension = dimension;
  certificate.modulus = p;
  certificate.protected_vertices.assign(protected_vertices.begin(), protected_vertices.end());
  std::sort(certificate.protected_vertices.begin(), certificate.protected_vertices.end());
  // Only neighbours are compared, which is why the list is sorted first: 5, 2, 5 becomes 2, 5, 5
  // and is refused.
  if (std::adjacent_find(certificate.protected_vertices.begin(),
                         certificate.protected_vertices.end()) !=
      certificate.protected_vertices.end()) {
    return certificate_failure("protected vertex list contains a duplicate");
  }
  std::vector<std::uint64_t> input_counts;
  if (cells) {
    for (const auto& list : *cells) {
      input_counts.push_back(list.size());
    }
  } else {
    // Without cells, built must hold a value, since it is read here untested.
    for (const composition::DimensionCells& list : built->dimensions) {
      input_counts.push_back(list.places());
    }
  }
  for (std::uint64_t count : input_counts) {
    certificate.input_cell_count += count;
  }
  // Oversized input is refused here, before the chain check or any map is made from it.
  if (auto limited = validation::enforce_cell_limits(input_counts, limits); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  const validation::ProtectedSet protected_set(certificate.protected_vertices.begin(),
                                               certificate.protected_vertices.end());
  CertificateResult<composition::CellMaps> maps = composition::CellMaps{};
  if (built) {
    maps = std::move(*built);
  } else {
    core::phase::Timer input_phase("relative input check");
    // Given lists have to pass the chain check first, because the maps are made from its result as
    // well as from the lists.
    auto checked = chain::checked_complex(*cells, dimension, p, limits);
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    input_phase.stop();
    core::phase::Timer maps_phase("relative cell maps");
    maps = composition::cells_to_maps(*cells, *checked, limits);
    if (!maps) {
      return std::unexpected(std::move(maps.error()));
    }
  }
  core::phase::Timer cancel_phase("relative cell maps");
  auto search = cancellation::CancellationSearch::over(*maps, protected_set);
  if (!search) {
    return std::unexpected(std::move(search.error()));
  }
  cancel_phase.stop();
  core::phase::Timer pairs_phase("relative cancelled pairs");
  const core::memory::Headroom headroom;
  // Each round takes the next pair the search finds in the current maps and applies it, which
  // changes the maps the following round searches. The loop ends when no pair is left.
  while (auto pair = search->next(*maps)) {
    // Polling and measuring memory once per pair lets a long run of cancellations be stopped
    // between two pairs.
    core::cancel::poll();
    headroom.check("relative cancellation", certificate.cancellations.size());
    if (auto applied = search->apply(*maps, *pair, protected_set, p); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    core::memory::make_room(certificate.cancellations, 1, "relative cancellation log");
    // Logged only after apply has succeeded and no longer needs the pair, so the log lists exactly
    // the applied cancellations, in their order.
    certificate.cancellations.push_back(std::move(*pair));
  }
  // An empty search takes the place of the used one, whose working state is let go before the core
  // is listed.
  search = cancellation::CancellationSearch{};
  pairs_phase.stop();
  core::phase::Timer core_cells_phase("relative core cells");
  auto core = composition::maps_to_core(*maps, p);
  if (!core) {
    return std::unexpected(std::move(core.error()));
  }
  core_cells_phase.stop();
  core::phase::Timer core_phase("relative core check");
  // Placed after the last cancellation, so that the maps are tested against the protected set in
  // their final state.
  if (auto fixed = composition::check_protected_places(*maps, protected_set); !fixed) {
    return std::unexpected(std::move(fixed.error()));
  }
  // The number of core cells in each dimension: first held to the cell limits, then passed to the
  // boundary check and the reduction as the sizes of the matrices.
  std::vector<std::uint64_t> counts;
  for (const auto& list : core->cells) {
    counts.push_back(list.size());
  }
  if (auto limited = validation::enforce_cell_limits(counts, limits); !limited) {
    return std::unexpected(std::move(limited.error()));
  }
  {
    // These pointers borrow from core->matrices, which is emptied further down; the block ends
    // them before that.
    std::vector<const chain::BoundaryMatrix*> matrices;
    for (const chain::BoundaryMatrix& matrix : core->matrices) {
      matrices.push_back(&matrix);
    }
    // The boundary of a boundary has to vanish modulo p, or the bars of the reduction would have
    // no meaning as homology.
    if (auto zero = chain::check_square_zero(matrices, counts, p, limits); !zero) {
      return std::unexpected(std::move(zero.error()));
    }
  }
  // The core is listed and checked: what the cancellations worked in is let
  // go before the reduction takes its own memory.
  maps->keep_as_made();
  core_phase.stop();
  core::phase::Timer reduction_phase("relative core reduction");
  // The callback reads grades out of core->cells, so the cells may be moved into the certificate
  // only once the reduction has returned.
  auto reduced = reduction::reduce_matrices(
      core->matrices, [&](std::uint64_t d, std::uint64_t i) { return core->cells[d][i].grade; },
      counts, p, limits.max_terms, limits.max_bars);
  if (!reduced) {
    return std::unexpected(std::move(reduced.error()));
  }
  // The reduction was the last reader of the matrices; dropping them frees their memory before the
  // digest and the input lists are made.
  core->matrices = {};
  certificate.core_reduction = std::move(reduced->changes);
  certificate.bars = std::move(reduced->bars);
  certificate.column_additions = reduced->column_additions;
  certificate.cancellation_count = certificate.cancellations.size();
  reduction_phase.stop();
  // The core's list was made as its cells were read off the maps; the
  // digest reads it end to end rather than its faces' keys scattered over
  // the maps. The input's list is made last.
  certificate.core_cells = std::move(core->cells);
  certificate.retained_cell_count = validation::total_cells(certificate.core_cells);
  core::phase::Timer digest_phase("relative core digest");
  // Reads its values from the certificate, so the core cells, the reduction and the bars must be
  // in place by now. The input cells are not part of it and may follow; source_digest covers them.
  certificate.digest = digest::certificate_digest(
      dimension, p, certificate.protected_vertices, certificate.core_cells,
      certificate.core_reduction, certificate.bars);
  digest_phase.stop();
  core::phase::Timer input_lists_phase("relative record lists");
  // Lists given by the caller go into the record as they came. Otherwise they are made from the
  // maps, which therefore have to live until this point.
  if (cells) {
    certificate.input_cells = std::move(*cells);
  } else {
    auto input_lists = composition::make_lists(composition::input_listed(*maps),
                                               "relative interface cells",
                                               "relative interface cell");
    if (!input_lists) {
      return std::unexpected(std::move(input_lists.error()));
    }
    certificate.input_cells = std::move(*input_lists);
  }
  return certificate;
}

// The field test of the builders: 2 <= p <= 32767 and prime.
bool builder_field_valid(std::uint64_t p, std::uint64_t dimension,
                         const CertificateLimits& limits) {
  return dimension <= limits.max_dimension && zp::is_supported_modulus(p);
}

}  // namespace

// Takes the lists by value and moves them through, so they end up as the certificate's input cells
// without another copy being made here. The empty second argument sends them down the road that
// checks the lists and makes their maps.
CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::from_cells(
    CellLists cells, std::uint64_t dimension, std::uint32_t modulus,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  return core::stop::guard([&] {
    return cancel_and_reduce(std::move(cells), std::nullopt, dimension, modulus,
                             protected_vertices, limits);
  });
}

// Checks the shape of the complex and the protected vertices, makes the cell maps and passes them
// on without lists, so the chain check is skipped and the input lists are made at the end.
CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::build_complex(
    const filtration::FilteredSimplicialComplex& complex, std::uint64_t dimension,
    std::uint32_t modulus, std::span<const std::uint64_t> protected_vertices,
    const CertificateLimits& limits) {
  if (!builder_field_valid(modulus, dimension, limits)) {
    return certificate_failure("relative interface dimension or coefficient field is invalid");
  }
  const auto& simplices = complex.simplices();
  // Bars in the top dimension are ended by simplices one dimension higher, so dimension 1 needs
  // three lists: vertices, edges and triangles.
  if (simplices.size() != dimension + 2) {
    return certificate_failure(
        "relative interface needs simplex dimensions zero through {}, got zero through {}",
        dimension + 1, simplices.empty() ? 0 : simplices.size() - 1);
  }
  const auto& labels = complex.labels();
  for (std::uint64_t vertex : protected_vertices) {
    // The binary search relies on the complex holding its labels in ascending order.
    if (!std::binary_search(labels.begin(), labels.end(), vertex)) {
      return certificate_failure("protected vertex is outside the interface scope");
    }
  }
  return core::stop::guard(
      [&]() -> CertificateResult<RelativeInterfaceCertificate> {
        core::phase::Timer cells_phase("relative input cells");
        std::vector<std::uint64_t> counts;
        for (const auto& list : simplices) {
          counts.push_back(list.size());
        }
        // Tested before the maps are built, since cancel_and_reduce repeats the test only once
        // they exist.
        if (auto limited = validation::enforce_cell_limits(counts, limits); !limited) {
          return std::unexpected(std::move(limited.error()));
        }
        auto made = composition::complex_to_maps(simplices, modulus, limits);
        if (!made) {
          return std::unexpected(std::move(made.error()));
        }
        cells_phase.stop();
        return cancel_and_reduce(std::nullopt, std::move(*made), dimension, modulus,
                                 protected_vertices, limits);
      });
}

// Makes a run that lasts for this call; the other overload reads the parameters back from it.
CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::build_labeled(
    const distances::SparseDistanceMatrix& graph, std::span<const std::uint64_t> labels,
    const core::model::RipsParameters& parameters,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return build_labeled(run, graph, labels, protected_vertices, limits);
}

CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::build_labeled(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    std::span<const std::uint64_t> labels, std::span<const std::uint64_t> protected_vertices,
    const CertificateLimits& limits) {
  const core::model::RipsParameters& parameters = run.parameters();
  // With greater_equal the search finds any neighbours that do not strictly increase: 0, 2, 2 and
  // 0, 3, 1 are refused, 0, 2, 5 passes. The binary search for protected vertices below depends on
  // this order.
  if (labels.size() != graph.n || graph.n > limits.max_vertices ||
      std::adjacent_find(labels.begin(), labels.end(), std::greater_equal<>()) != labels.end()) {
    return certificate_failure("relative interface labels must be unique, ordered, and bounded");
  }
  for (std::uint64_t vertex : protected_vertices) {
    if (!std::binary_search(labels.begin(), labels.end(), vertex)) {
      return certificate_failure("protected vertex is outside the interface scope");
    }
  }
  // The field and the threshold are tested before the flag complex, so a request with a bad
  // parameter never pays for building it.
  if (auto field = check_build_field(parameters, limits); !field) {
    return std::unexpected(std::move(field.error()));
  }
  if (auto threshold = validation::checked_threshold(parameters.threshold); !threshold) {
    return std::unexpected(std::move(threshold.error()));
  }
  filtration::FlagComplexOptions options;
  options.threshold = parameters.threshold;
  // One dimension above the bars asked for: max_dim 1 gives simplices up to dimension 2, the three
  // lists build_complex requires.
  options.dimension = parameters.max_dim + 1;
  // The limits go into the construction itself, so it can refuse a complex that is too large
  // instead of finishing it first.
  options.max_vertices = limits.max_vertices;
  options.max_edges = limits.max_edges;
  options.max_triangles = limits.max_triangles;
  options.max_higher_cells = limits.max_higher_cells;
  core::phase::Timer complex_phase("relative flag complex");
  // The flag complex raises its stops (an interrupt, the memory its
  // simplices take) for this guard.
  auto complex = core::stop::guard(
      [&]() -> CertificateResult<filtration::FilteredSimplicialComplex> {
        auto built = filtration::FilteredSimplicialComplex::from_flag_graph(graph, labels, options);
        if (!built) {
          return certificate_failure("{}", built.error().display());
        }
        return std::move(*built);
      });
  if (!complex) {
    return std::unexpected(std::move(complex.error()));
  }
  complex_phase.stop();
  auto certificate =
      build_complex(*complex, parameters.max_dim, parameters.modulus, protected_vertices, limits);
  if (!certificate) {
    return certificate;
  }
  // The compute engine on its own road, collapse included when asked.
  core::phase::Timer engine_phase("relative engine cross-check");
  const auto& engine = run.reference(graph);
  engine_phase.stop();
  if (!engine) {
    return certificate_failure(engine.error());
  }
  // The two diagrams come from different computations on the same graph, so a certificate leaves
  // here only when both agree bit for bit; the error shows both.
  if (!core::model::diagram_bits_equal(*engine, certificate->bars)) {
    return certificate_failure("relative interface differs from the compute engine: expected {}, got {}",
                               core::model::debug_text(*engine),
                               core::model::debug_text(certificate->bars));
  }
  return certificate;
}

// Needs the vertex count but not the graph, and words its failures as build_labeled and
// build_complex do.
CertificateResult<void> RelativeInterfaceCertificate::check_build_request(
    std::uint64_t n, const core::model::RipsParameters& parameters,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  if (n > limits.max_vertices) {
    return certificate_failure("relative interface labels must be unique, ordered, and bounded");
  }
  // The vertices are called 0 .. n - 1.
  for (std::uint64_t vertex : protected_vertices) {
    // The vertex n itself is already outside: with n = 5 only 0 to 4 pass.
    if (vertex >= n) {
      return certificate_failure("protected vertex is outside the interface scope");
    }
  }
  if (auto field = check_build_field(parameters, limits); !field) {
    return field;
  }
  if (auto threshold = validation::checked_threshold(parameters.threshold); !threshold) {
    return std::unexpected(std::move(threshold.error()));
  }
  return {};
}

// Shared by check_build_request and build_labeled, so both refuse the same fields and dimensions.
CertificateResult<void> RelativeInterfaceCertificate::check_build_field(
    const core::model::RipsParameters& parameters, const CertificateLimits& limits) {
  if (!builder_field_valid(parameters.modulus, parameters.max_dim, limits)) {
    return certificate_failure("relative interface dimension or coefficient field is invalid");
  }
  return {};
}

CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::build(
    const distances::SparseDistanceMatrix& graph, const core::model::RipsParameters& parameters,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  pipeline::Run run(parameters);
  return build(run, graph, protected_vertices, limits);
}

// Gives each vertex its own number as label and leaves the rest to build_labeled, which takes the
// same run for its parameters and the cross-check.
CertificateResult<RelativeInterfaceCertificate> RelativeInterfaceCertificate::build(
    pipeline::Run& run, const distances::SparseDistanceMatrix& graph,
    std::span<const std::uint64_t> protected_vertices, const CertificateLimits& limits) {
  const core::model::RipsParameters& parameters = run.parameters();
  if (auto checked = check_build_request(graph.n, parameters, protected_vertices, limits);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Turns a label list too large to allocate into an error before the vector asks for the memory.
  if (auto room = certificate::check_allocation(graph.n, sizeof(std::uint64_t), "vertex labels");
      !room) {
    return std::unexpected(std::move(room.error()));
  }
  std::vector<std::uint64_t> labels(graph.n);
  for (std::uint64_t v = 0; v < graph.n; ++v) {
    // Labels equal to their positions increase strictly, as build_labeled demands.
    labels[v] = v;
  }
  return build_labeled(run, graph, labels, protected_vertices, limits);
}

// Computed anew at each call from the input side of the record: the input cells, not the core or
// its bars.
bytes::Digest RelativeInterfaceCertificate::source_digest() const {
  return digest::source_digest(dimension, modulus, protected_vertices, input_cells);
}

}  // namespace kyven::relative_interface
