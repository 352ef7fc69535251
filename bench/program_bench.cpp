// Compositional programs against the work they are made of: o3_1024.pts as
// its graph at 1.0, 1.4 and 1.8 and o3_4096.pts at 1.0 (each two biconnected
// components, one atom each), and a generated necklace of 2000 beads of 24
// random points (every pair an edge), consecutive beads sharing a vertex.
// Per input: the program's compile; its atoms' atlas compiles and regions,
// each atom timed alone, and the monolithic cross-check alone, which the
// compile should cost at most 1.15 times; the program's own work (the block
// search, the composition, the H0 forest) against the atoms' atlas compiles
// (at most 1/15 at 1.8) and, on the necklace, the composition and the H0
// forest against the compile (at most 10 %). Wall time is the median of the
// repeats.
//
//   bench_program_bench [--repeat R] [--threads N]

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "factorization/program.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "program/composition.hpp"
#include "program/model.hpp"
#include "program/topology.hpp"

namespace {

using namespace kyven;

// 2000 beads of 24 uniform points of the unit square, each bead every pair
// of its points; bead k's first point is bead k - 1's last.
distances::SparseDistanceMatrix necklace(std::uint64_t beads, std::uint64_t size) {
  std::mt19937_64 random(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<distances::Triplet> edges;
  std::uint64_t first = 0;
  for (std::uint64_t bead = 0; bead < beads; ++bead) {
    std::vector<std::pair<double, double>> points(size);
    for (auto& [x, y] : points) {
      x = unit(random);
      y = unit(random);
    }
    for (std::uint64_t a = 0; a < size; ++a) {
      for (std::uint64_t b = a + 1; b < size; ++b) {
        const double dx = points[a].first - points[b].first;
        const double dy = points[a].second - points[b].second;
        edges.push_back({first + a, first + b, std::sqrt(dx * dx + dy * dy)});
      }
    }
    first += size - 1;
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(first + 1, edges), "necklace");
}

void program_steps(int repeat, const std::string& name, const distances::SparseDistanceMatrix& graph,
                   const core::model::RipsParameters& parameters, bool own_share) {
  const auto& limits = certificate::standard_limits;
  std::printf("%s: %llu vertices, %llu edges, threads %llu\n", name.c_str(),
              static_cast<unsigned long long>(graph.n),
              static_cast<unsigned long long>(graph.edge_count()),
              static_cast<unsigned long long>(parameters.threads));
  program::PersistenceProgram compiled;
  const auto compile = bench::measure(repeat, [&] {
    compiled = bench::value(program::PersistenceProgram::compile(graph, parameters, limits),
                            "compile");
  });
  bench::show("compile", compile,
              fmt::format("{} atoms, {} cyclic, {} H1 spaces", compiled.atoms.size(),
                          compiled.atom_states.size(), compiled.explained.spaces.size()));

  // Each atom's atlas compile and region alone, summed over the atoms.
  const auto atom_parameters =
      atlas::wire::class_parameters(parameters.threshold, parameters.modulus);
  double atlases = 0.0;
  double regions = 0.0;
  for (const auto& state : compiled.atom_states) {
    atlas::wire::AtlasArtifact artifact;
    atlases += bench::measure(repeat, [&] {
                 artifact = bench::value(
                     atlas::wire::AtlasArtifact::compile(state.local_graph, atom_parameters, limits),
                     "atom compile").first;
               }).seconds;
    regions += bench::measure(repeat, [&] {
                 bench::value(artifact.certificate.compile_region(state.local_graph, limits),
                              "atom region");
               }).seconds;
  }
  std::printf("  %-16s %8.3f s\n  %-16s %8.3f s\n", "atom atlases", atlases, "atom regions", regions);
  const auto check = bench::measure(repeat, [&] {
    bench::value(pipeline::solve_graph(graph, parameters), "cross-check");
  });
  bench::show("cross-check", check);
  std::printf("  compile / (atlases + regions + cross-check) = %.3f (at most 1.15)\n",
              compile.seconds / (atlases + regions + check.seconds));

  const auto blocks = bench::measure(repeat, [&] {
    bench::value(factorization::program::program_blocks(graph, parameters.threshold), "blocks");
  });
  bench::show("blocks", blocks);
  const auto compose = bench::measure(repeat, [&] {
    bench::value(program::composition::compose_result(graph, compiled.params, compiled.atom_states),
                 "compose");
  });
  bench::show("composition", compose);
  const auto forest = bench::measure(repeat, [&] {
    bench::value(program::topology::h0_provenance(graph, parameters.threshold), "h0");
  });
  bench::show("H0 forest", forest);
  const double own = blocks.seconds + compose.seconds + forest.seconds;
  std::printf("  own work / atom atlases = 1/%.1f%s\n", atlases / own,
              own_share ? " (at least 1/15 at 1.8)" : "");
  std::printf("  (composition + H0) / compile = %.1f %%\n",
              100.0 * (compose.seconds + forest.seconds) / compile.seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::uint64_t threads = 1;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::stoull(argv[k + 1]);
  }
  const std::string data = KYVEN_DATA_DIR;
  struct Input {
    const char* file;
    double threshold;
  };
  for (const Input input : {Input{"o3_1024.pts", 1.0}, Input{"o3_1024.pts", 1.4},
                            Input{"o3_1024.pts", 1.8}, Input{"o3_4096.pts", 1.0}}) {
    core::model::RipsParameters parameters;
    parameters.threshold = input.threshold;
    parameters.max_dim = 1;
    parameters.threads = threads;
    pipeline::Run reading(parameters);
    auto points = bench::value(io::points::read_point_cloud(data + "/" + input.file, reading.pool()),
                               "points");
    auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
    program_steps(repeat, fmt::format("{} at {}", input.file, input.threshold), graph.matrix,
                  parameters, input.threshold == 1.8);
  }
  core::model::RipsParameters parameters;
  parameters.max_dim = 1;
  parameters.threads = threads;
  program_steps(repeat, "necklace of 2000 beads of 24 points", necklace(2000, 24), parameters, false);
  return 0;
}
