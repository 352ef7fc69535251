// Compositional programs against the work they are made of: o3_1024.pts as
// its graph at 1.0, 1.4 and 1.8 and o3_4096.pts at 1.0 (each two biconnected
// components, one atom each), and a generated necklace of 2000 beads of 24
// random points (every pair an edge), consecutive beads sharing a vertex.
// Per input: the program's compile; its atoms' atlas compiles and their
// regions outside the program (one step each over every atom) and the
// monolithic cross-check alone, which the compile should cost at most 1.15
// times together; the program's own work (the block
// search, the composition, the H0 forest) against the atoms' atlas compiles
// (at most 1/15 at 1.8) and, on the necklace, the composition and the H0
// forest against the compile (at most 10 %). Wall time is the median of the
// repeats.
//
// Updates, on o3_1024.pts at 1.4 and 1.8 and on the necklace: one atom's
// edges divided by 1.001 (reused) against its steps timed alone (the touched
// atom's evaluation, reweighting and rebinding; the composition, the H0
// forest and the continuation; at most 1.15) and against the compile (the
// necklace's at least 50 times slower); on o3, two guarded edges swapped
// (repaired) against the touched atom's repair and region (at most 1.15) and
// one edge across the threshold (recompiled) against the compile; the
// correspondences apart; the diagram read inside the regions beside each,
// against its atoms' region evaluations and the H0 bars (at most 1.2); and a
// fork of 8 alternatives at min(8, cores) threads against one (at least 0.5
// times the threads faster).
//
// Artifacts, on o3_1024.pts at 1.4 and 1.8: the program's capture, encode,
// decode and verify ("KYVENPRG"), verify against the compile (at most 1.2),
// and the decode beyond its nested atlases against a "KYVENRED" decode of
// its atoms' certificates (at least 0.6 of that rate). At 1.4 a trace of 100
// reused and 5 repaired steps ("KYVENDLT": build, encode, decode, verify), a
// reused step's replay against the update it records (at most 2), and the
// proof of that run ("KYVENPF"), one proof push against SHA-256 of the same
// column bytes (at least 0.7 of that rate).
//
// Commands, on o3_1024.pts: `kyven --threshold 1.4 --program` and `kyven
// verify-program` of a program at 1.8 through the command's dispatch, each
// beside its reads, library calls and publishing timed alone (at most 1.1).
//
//   bench_program_bench [--repeat R] [--threads N] [--only o3_1024|o3_4096|necklace|command]
//                       [--trace-reused N] [--trace-repaired M] [--skip-updates 1]

#include <algorithm>
#include <map>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "atlas/wire/artifact.hpp"
#include "certificate/limits.hpp"
#include "factorization/program.hpp"
#include "io/points.hpp"
#include "graph_edits.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "program/composition.hpp"
#include "program/model.hpp"
#include "program/continuation.hpp"
#include "program/topology.hpp"
#include "program/proof/model.hpp"
#include "program/trace/model.hpp"
#include "program/update/update.hpp"
#include "program/wire/model.hpp"
#include "bytes/digest.hpp"
#include "bytes/writer.hpp"
#include "certificate/wire.hpp"
#include "cli/dispatch.hpp"
#include "cli/input.hpp"
#include "discard.hpp"
#include "files/whole_file.hpp"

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

// The graph with the weights of the given edges multiplied by factor.
distances::SparseDistanceMatrix scaled_edges(const distances::SparseDistanceMatrix& graph,
                                             const std::vector<program::EdgeKey>& scaled,
                                             double factor) {
  auto edges = graph.edges();
  for (auto& edge : edges) {
    if (std::binary_search(scaled.begin(), scaled.end(), program::EdgeKey{edge.i, edge.j})) {
      edge.d *= factor;
    }
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(graph.n, edges), "scaled");
}

// Runs an update of each of repeat copies made beforehand, so that the
// copies are not timed.
bench::Measure timed_updates(int repeat, const program::PersistenceProgram& compiled,
                             const distances::SparseDistanceMatrix& graph, bool skip,
                             program::ProgramUpdate* last = nullptr) {
  std::vector<program::PersistenceProgram> copies(static_cast<std::size_t>(repeat), compiled);
  std::size_t next = 0;
  return bench::measure(repeat, [&] {
    auto update = bench::value(copies[next++].advance_with(graph, skip), "update");
    if (last != nullptr) *last = std::move(update);
  });
}

// The diagram read inside the regions against its atoms' region
// evaluations and the H0 bars.
void evaluation_steps(int repeat, const program::PersistenceProgram& compiled,
                      const distances::SparseDistanceMatrix& graph) {
  std::vector<distances::SparseDistanceMatrix> locals;
  for (const auto& state : compiled.atom_states) {
    locals.push_back(bench::value(
        program::composition::local_matrix(state.vertices, state.edges, graph), "local graph"));
  }
  bool inside = true;
  const auto evaluate = bench::measure(repeat, [&] {
    inside = compiled.evaluate_diagram(graph).has_value();
  });
  const auto regions = bench::measure(repeat, [&] {
    for (std::size_t k = 0; k < locals.size(); ++k) {
      (void)compiled.atom_states[k].region.evaluate(locals[k]);
    }
    bench::value(program::topology::h0_diagram(graph, compiled.params.threshold), "h0 bars");
  });
  std::printf("  %-22s %8.3f s  %s; regions + H0 bars %.3f s, ratio %.2f (at most 1.2)\n",
              "evaluate_diagram", evaluate.seconds, inside ? "inside" : "refused",
              regions.seconds, evaluate.seconds / regions.seconds);
  std::fflush(stdout);
}

void update_steps(int repeat, const program::PersistenceProgram& compiled,
                  const distances::SparseDistanceMatrix& graph, double compile_seconds,
                  bool necklace) {
  const auto& limits = certificate::standard_limits;
  // The largest atom: on o3 one of its two components, on the necklace a
  // bead.
  std::size_t largest = 0;
  for (std::size_t k = 0; k < compiled.atom_states.size(); ++k) {
    if (compiled.atom_states[k].edges.size() > compiled.atom_states[largest].edges.size()) {
      largest = k;
    }
  }
  if (compiled.atom_states.empty()) {
    return;
  }
  const auto& atom = compiled.atom_states[largest];
  std::vector<program::EdgeKey> atom_edges = atom.edges;
  std::sort(atom_edges.begin(), atom_edges.end());

  // Reused: the atom's weights divided by 1.001, its order kept and every
  // edge within the threshold.
  const auto reused_graph = scaled_edges(graph, atom_edges, 1.0 / 1.001);
  program::ProgramUpdate update;
  const auto reused = timed_updates(repeat, compiled, reused_graph, true, &update);
  bench::show("update reused", reused,
              fmt::format("{}; compile / update = {:.1f}{}", program::kind_text(update.kind),
                          compile_seconds / reused.seconds,
                          necklace ? " (at least 50)" : ""));
  const auto local = bench::value(
      program::composition::local_matrix(atom.vertices, atom.edges, reused_graph), "local");
  certificate::CertifiedRegionEvaluation evaluation;
  const auto evaluate = bench::measure(repeat, [&] {
    evaluation = bench::value(atom.region.evaluate(local), "region evaluation");
  });
  classes::ExplainedDiagram reweighted;
  const auto reweight = bench::measure(repeat, [&] {
    reweighted = *bench::value(
        program::composition::reweight_explained(local, atom.explained.spaces, evaluation,
                                                 compiled.params.modulus, atom.atlas.threshold),
        "reweight");
  });
  const auto rebind = bench::measure(repeat, [&] {
    bench::value(atom.atlas.rebind(atom.local_graph, local, reweighted, limits), "rebind");
  });
  // The composition of the atoms as the update leaves them.
  program::PersistenceProgram after = compiled;
  bench::value(after.advance_with(reused_graph, true), "update");
  classes::ExplainedDiagram composed;
  const auto compose = bench::measure(repeat, [&] {
    composed = bench::value(
        program::composition::compose_result(reused_graph, compiled.params, after.atom_states),
        "compose");
  });
  const auto forest = bench::measure(repeat, [&] {
    bench::value(program::topology::h0_provenance(reused_graph, compiled.params.threshold), "h0");
  });
  const auto continuation = bench::measure(repeat, [&] {
    (void)program::continuation::class_continuation(compiled.explained.spaces, composed.spaces);
  });
  const double steps = evaluate.seconds + reweight.seconds + rebind.seconds + compose.seconds +
                       forest.seconds + continuation.seconds;
  std::printf("  %-22s evaluate %.3f, reweight %.3f, rebind %.3f, compose %.3f, H0 %.3f, "
              "continuation %.3f s\n  update / steps = %.3f (at most 1.15)\n",
              "steps alone", evaluate.seconds, reweight.seconds, rebind.seconds, compose.seconds,
              forest.seconds, continuation.seconds, reused.seconds / steps);
  std::fflush(stdout);
  evaluation_steps(repeat, compiled, reused_graph);
  if (!necklace) {
    // Once, and not on the necklace: the correspondences of hundreds of
    // spaces take minutes, far longer than the rest of the update.
    const auto with_correspondences = timed_updates(1, compiled, reused_graph, false);
    std::printf("  %-22s %8.3f s\n", "correspondences",
                with_correspondences.seconds - reused.seconds);
  }
  if (necklace) {
    return;
  }

  // Repaired: two edges of a guard of the atom swapped.
  std::optional<std::pair<program::EdgeKey, program::EdgeKey>> guarded;
  for (std::size_t g = 0; g < atom.region.guards.size() && !guarded; ++g) {
    const auto& guard = atom.region.guards[g];
    if (guard.earlier.size() == 2 && guard.later.size() == 2) {
      const auto e = guard.earlier.vertices();
      const auto l = guard.later.vertices();
      guarded = {{atom.vertices[e[0]], atom.vertices[e[1]]},
                 {atom.vertices[l[0]], atom.vertices[l[1]]}};
    }
  }
  if (guarded) {
    const auto swapped = bench::swap_weights(graph, {guarded->first.u, guarded->first.v},
                                             {guarded->second.u, guarded->second.v});
    const auto repaired = timed_updates(repeat, compiled, swapped, true, &update);
    bench::show("update repaired", repaired,
                fmt::format("{}, {} columns kept, {} reduced", program::kind_text(update.kind),
                            update.work.reduction_columns_reused,
                            update.work.reduction_columns_reduced));
    const auto swapped_local = bench::value(
        program::composition::local_matrix(atom.vertices, atom.edges, swapped), "local");
    atlas::wire::AtlasArtifactRepair repair;
    const auto repair_time = bench::measure(repeat, [&] {
      repair = bench::value(atom.atlas.repair(atom.local_graph, swapped_local, limits), "repair");
    });
    const auto region = bench::measure(repeat, [&] {
      bench::value(repair.artifact.certificate.compile_region(swapped_local, limits), "region");
    });
    std::printf("  %-22s repair %.3f, region %.3f s; update / (repair + region) = %.3f "
                "(at most 1.15)\n",
                "steps alone", repair_time.seconds, region.seconds,
                repaired.seconds / (repair_time.seconds + region.seconds));
    std::fflush(stdout);
    evaluation_steps(repeat, compiled, swapped);
  }

  // Recompiled: the first edge raised beyond the threshold (the graph holds
  // only edges within it).
  auto edges = graph.edges();
  edges.front().d = 2.0 * compiled.params.threshold.value_or(1.0);
  const auto crossed =
      bench::value(distances::SparseDistanceMatrix::from_triplets(graph.n, edges), "crossed");
  const auto recompiled = timed_updates(repeat, compiled, crossed, true, &update);
  bench::show("update recompiled", recompiled,
              fmt::format("{}; update / compile = {:.2f}", program::kind_text(update.kind),
                          recompiled.seconds / compile_seconds));
  evaluation_steps(repeat, compiled, crossed);
}

// A fork of 8 alternatives (the atom's weights divided by 8 factors) at one
// thread and at min(8, cores), the correspondences apart.
void fork_steps(int repeat, const program::PersistenceProgram& compiled,
                const distances::SparseDistanceMatrix& graph) {
  if (compiled.atom_states.empty()) {
    return;
  }
  std::vector<program::EdgeKey> atom_edges = compiled.atom_states.front().edges;
  std::sort(atom_edges.begin(), atom_edges.end());
  std::vector<distances::SparseDistanceMatrix> alternatives;
  for (int k = 1; k <= 8; ++k) {
    alternatives.push_back(scaled_edges(graph, atom_edges, 1.0 / (1.0 + 0.001 * k)));
  }
  const std::uint64_t threads =
      std::min<std::uint64_t>(8, std::max(1u, std::thread::hardware_concurrency()));
  program::PersistenceProgram serial = compiled;
  serial.params.threads = 1;
  program::PersistenceProgram parallel = compiled;
  parallel.params.threads = threads;
  const auto one = bench::measure(repeat, [&] {
    bench::value(serial.branch_with(alternatives, true), "fork");
  });
  const auto many = bench::measure(repeat, [&] {
    bench::value(parallel.branch_with(alternatives, true), "fork");
  });
  std::printf("  %-22s %8.3f s at 1 thread, %.3f s at %llu: %.2f times faster (at least %.1f)\n",
              "fork of 8", one.seconds, many.seconds, static_cast<unsigned long long>(threads),
              one.seconds / many.seconds, 0.5 * static_cast<double>(threads));
  std::fflush(stdout);
}

program::PersistenceProgram program_steps(int repeat, const std::string& name,
                                          const distances::SparseDistanceMatrix& graph,
                                          const core::model::RipsParameters& parameters,
                                          bool own_share, double* compile_seconds) {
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

  // The atoms' atlas compiles, one after another, then their regions, each
  // on its own outside the program.
  const auto atom_parameters =
      atlas::wire::class_parameters(parameters.threshold, parameters.modulus);
  std::vector<atlas::wire::AtlasArtifact> artifacts(compiled.atom_states.size());
  const double atlases = bench::measure(repeat, [&] {
                           for (std::size_t k = 0; k < artifacts.size(); ++k) {
                             artifacts[k] = bench::value(
                                 atlas::wire::AtlasArtifact::compile(
                                     compiled.atom_states[k].local_graph, atom_parameters, limits),
                                 "atom compile").first;
                           }
                         }).seconds;
  const double regions = bench::measure(repeat, [&] {
                           for (std::size_t k = 0; k < artifacts.size(); ++k) {
                             bench::value(artifacts[k].certificate.compile_region(
                                              compiled.atom_states[k].local_graph, limits),
                                          "atom region");
                           }
                         }).seconds;
  artifacts.clear();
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
  *compile_seconds = compile.seconds;
  return compiled;
}


// The atom whose edges are most.
std::size_t largest_atom(const program::PersistenceProgram& compiled) {
  std::size_t largest = 0;
  for (std::size_t k = 0; k < compiled.atom_states.size(); ++k) {
    if (compiled.atom_states[k].edges.size() > compiled.atom_states[largest].edges.size()) {
      largest = k;
    }
  }
  return largest;
}

// "KYVENPRG": capture, encode, decode and verify; the decode beyond the
// nested atlases against "KYVENRED" decodes of the atoms' certificates.
void program_artifact_steps(int repeat, const program::PersistenceProgram& compiled,
                            const distances::SparseDistanceMatrix& graph, double compile_seconds) {
  using program::wire::ProgramArtifact;
  const auto& limits = certificate::standard_limits;
  ProgramArtifact artifact;
  const auto capture = bench::measure(repeat, [&] {
    artifact = bench::value(ProgramArtifact::capture(graph, compiled), "capture");
  });
  bench::show("capture", capture);
  std::vector<std::uint8_t> bytes;
  const auto encode = bench::measure(repeat, [&] { bytes = bench::value(artifact.encode(), "encode"); });
  bench::show("encode", encode, fmt::format("{:.1f} MB", static_cast<double>(bytes.size()) / 1e6));
  // Each run decodes into a value of its own, freed after the timing.
  std::vector<ProgramArtifact> decodes(static_cast<std::size_t>(repeat));
  std::size_t next = 0;
  const auto decode = bench::measure(repeat, [&] {
    decodes[next++] = bench::value(
        ProgramArtifact::decode(bytes, program::wire::standard_program_limits, limits), "decode");
  });
  const ProgramArtifact decoded = std::move(decodes.front());
  decodes.clear();
  bench::show("decode", decode);
  const auto verify = bench::measure(repeat, [&] { bench::value(decoded.verify(graph, limits), "verify"); });
  bench::show("verify", verify,
              fmt::format("verify / compile = {:.2f} (at most 1.2)", verify.seconds / compile_seconds));

  std::vector<std::vector<std::uint8_t>> atlases;
  std::vector<std::vector<std::uint8_t>> certificates;
  std::uint64_t atlas_bytes = 0;
  std::uint64_t certificate_bytes = 0;
  for (const auto& atom : artifact.atoms) {
    atlases.push_back(bench::value(atom.atlas.encode(), "atlas encode"));
    certificates.push_back(bench::value(atom.atlas.certificate.encode(), "certificate encode"));
    atlas_bytes += atlases.back().size();
    certificate_bytes += certificates.back().size();
  }
  std::vector<std::vector<atlas::wire::AtlasArtifact>> atlas_values(static_cast<std::size_t>(repeat));
  next = 0;
  const auto atlas_decode = bench::measure(repeat, [&] {
    auto& values = atlas_values[next++];
    for (const auto& atlas : atlases) {
      values.push_back(bench::value(
          atlas::wire::AtlasArtifact::decode(atlas, atlas::wire::standard_atlas_limits), "atlas decode"));
    }
  });
  atlas_values.clear();
  std::vector<std::vector<certificate::ReductionCertificate>> certificate_values(
      static_cast<std::size_t>(repeat));
  next = 0;
  const auto red_decode = bench::measure(repeat, [&] {
    auto& values = certificate_values[next++];
    for (const auto& certificate : certificates) {
      values.push_back(
          bench::value(certificate::ReductionCertificate::decode(certificate, limits), "certificate decode"));
    }
  });
  certificate_values.clear();
  const double own_bytes = static_cast<double>(bytes.size() - atlas_bytes);
  const double own_seconds = decode.seconds - atlas_decode.seconds;
  const double red_rate = static_cast<double>(certificate_bytes) / red_decode.seconds / 1e6;
  // The program's own records are a few per cent of its bytes: their time
  // can fall within the spread of the atlases' decodes.
  if (own_seconds <= 0.0) {
    std::printf("  %-22s atlases %.3f s, the whole decode no longer: beyond them %.2f MB in no "
                "measurable time; KYVENRED %.0f MB/s\n",
                "decode parts", atlas_decode.seconds, own_bytes / 1e6, red_rate);
  } else {
    const double own_rate = own_bytes / own_seconds / 1e6;
    std::printf("  %-22s atlases %.3f s; beyond them %.2f MB in %.4f s = %.0f MB/s; "
                "KYVENRED %.0f MB/s; ratio %.2f (at least 0.6)\n",
                "decode parts", atlas_decode.seconds, own_bytes / 1e6, own_seconds, own_rate,
                red_rate, own_rate / red_rate);
  }
  std::fflush(stdout);
}

// reused steps (the largest atom's weights divided by 1.001 each time) and
// repaired ones (two guarded edges of that atom swapped back and forth), the
// reused spread evenly before each repaired: 100 and 5 by default.
std::vector<distances::SparseDistanceMatrix> trace_run(const program::PersistenceProgram& compiled,
                                                       const distances::SparseDistanceMatrix& graph,
                                                       int reused_steps, int repaired_steps) {
  const auto& atom = compiled.atom_states[largest_atom(compiled)];
  std::vector<program::EdgeKey> atom_edges = atom.edges;
  std::sort(atom_edges.begin(), atom_edges.end());
  std::optional<std::pair<program::EdgeKey, program::EdgeKey>> guarded;
  for (std::size_t g = 0; g < atom.region.guards.size() && !guarded; ++g) {
    const auto& guard = atom.region.guards[g];
    if (guard.earlier.size() == 2 && guard.later.size() == 2) {
      const auto e = guard.earlier.vertices();
      const auto l = guard.later.vertices();
      guarded = {{atom.vertices[e[0]], atom.vertices[e[1]]},
                 {atom.vertices[l[0]], atom.vertices[l[1]]}};
    }
  }
  std::vector<distances::SparseDistanceMatrix> graphs;
  distances::SparseDistanceMatrix current = graph;
  int reused = 0;
  for (int repaired = 0; repaired <= repaired_steps; ++repaired) {
    const int until = repaired_steps == 0 ? reused_steps
                                          : reused_steps * (repaired + 1) / (repaired_steps + 1);
    for (; reused < until; ++reused) {
      current = scaled_edges(current, atom_edges, 1.0 / 1.001);
      graphs.push_back(current);
    }
    if (guarded && repaired < repaired_steps) {
      current = bench::swap_weights(current, {guarded->first.u, guarded->first.v},
                                    {guarded->second.u, guarded->second.v});
      graphs.push_back(current);
    }
  }
  for (; reused < reused_steps; ++reused) {
    current = scaled_edges(current, atom_edges, 1.0 / 1.001);
    graphs.push_back(current);
  }
  return graphs;
}

// "KYVENDLT" of the run: build, encode, decode, verify; one reused step's
// replay against its update; then the run's "KYVENPF" and one push against
// SHA-256 of the same column bytes.
void trace_steps(int repeat, const program::PersistenceProgram& compiled,
                 const distances::SparseDistanceMatrix& graph, int reused_steps,
                 int repaired_steps) {
  using program::trace::ProgramTraceArtifact;
  const auto& limits = certificate::standard_limits;
  if (compiled.atom_states.empty() || reused_steps + repaired_steps == 0) {
    return;
  }
  const auto graphs = trace_run(compiled, graph, reused_steps, repaired_steps);
  ProgramTraceArtifact trace;
  const auto build = bench::measure(1, [&] {
    trace = bench::value(ProgramTraceArtifact::build(graph, graphs, compiled.params, limits), "trace build");
  });
  std::map<program::ProgramUpdateKind, int> kinds;
  for (const auto& step : trace.steps) ++kinds[step.mode];
  bench::show("trace build", build,
              fmt::format("{} steps: {} reused, {} repaired, {} recompiled", trace.steps.size(),
                          kinds[program::ProgramUpdateKind::Reused],
                          kinds[program::ProgramUpdateKind::Repaired],
                          kinds[program::ProgramUpdateKind::Recompiled]));
  std::vector<std::uint8_t> bytes;
  const auto encode = bench::measure(repeat, [&] { bytes = bench::value(trace.encode(), "trace encode"); });
  bench::show("trace encode", encode, fmt::format("{:.1f} MB", static_cast<double>(bytes.size()) / 1e6));
  ProgramTraceArtifact decoded;
  const auto decode = bench::measure(repeat, [&] {
    decoded = bench::value(
        ProgramTraceArtifact::decode(bytes, program::trace::standard_trace_limits, limits), "trace decode");
  });
  bench::show("trace decode", decode);
  const auto verify = bench::measure(1, [&] { bench::value(decoded.verify(limits), "trace verify"); });
  bench::show("trace verify", verify);

  // One reused step: its replay (a trace of that step less the trace of
  // none) against the update it records, correspondences included.
  ProgramTraceArtifact none = trace;
  none.steps.clear();
  ProgramTraceArtifact one = trace;
  one.steps.resize(1);
  const auto replay_none = bench::measure(repeat, [&] { bench::value(none.verify(limits), "verify"); });
  const auto replay_one = bench::measure(repeat, [&] { bench::value(one.verify(limits), "verify"); });
  const auto update = timed_updates(repeat, compiled, graphs.front(), false);
  const double replay = replay_one.seconds - replay_none.seconds;
  std::printf("  %-22s %.3f s; its update %.3f s; ratio %.2f (at most 2)\n", "reused replay step",
              replay, update.seconds, replay / update.seconds);
  std::fflush(stdout);

  program::proof::ProofArtifact proof;
  const auto prove = bench::measure(1, [&] {
    proof = bench::value(program::proof::ProofArtifact::build(graph, graphs, compiled.params, limits),
                         "proof build");
  });
  const auto summary = proof.summary();
  bench::show("proof build", prove,
              fmt::format("{} snapshots, {} nodes, {} references reused", summary.snapshots,
                          summary.nodes, summary.references_reused));
  const auto proof_encode = bench::measure(repeat, [&] { bytes = bench::value(proof.encode(), "proof encode"); });
  bench::show("proof encode", proof_encode, fmt::format("{:.1f} MB", static_cast<double>(bytes.size()) / 1e6));
  const auto push = bench::measure(repeat, [&] {
    bench::value(program::proof::ProofArtifact::from_program(compiled), "proof push");
  });
  bytes::ByteWriter columns;
  for (const auto& atom : compiled.atom_states) {
    certificate::wire::write_change_columns(columns, atom.atlas.certificate.edge_columns);
    certificate::wire::write_change_columns(columns, atom.atlas.certificate.triangle_columns);
  }
  const auto hash = bench::measure(repeat, [&] { (void)bytes::sha256(columns.bytes()); });
  const double size = static_cast<double>(columns.size()) / 1e6;
  std::printf("  %-22s %.3f s = %.0f MB/s; SHA-256 %.3f s = %.0f MB/s; ratio %.2f (at least 0.7)\n",
              "proof push", push.seconds, size / push.seconds, hash.seconds, size / hash.seconds,
              hash.seconds / push.seconds);
  std::fflush(stdout);
}

// A command line run through the dispatch, which must succeed.
void run_command(const std::vector<std::string>& words) {
  kyven::bench::Discard sink;
  if (const int status = kyven::cli::dispatch::run(words, sink); status != 0) {
    std::printf("%s exited with %d\n", words.at(1).c_str(), status);
    std::exit(1);
  }
}

void command_steps(int repeat) {
  using namespace kyven;
  const std::string input = std::string(KYVEN_DATA_DIR) + "/o3_1024.pts";
  const std::string output =
      (std::filesystem::temp_directory_path() / "kyven-bench-program.prg").string();
  const certificate::CertificateLimits limits = certificate::standard_limits;
  std::printf("command kyven o3_1024.pts --threshold 1.4 --program FILE\n");
  const auto compile_command = bench::measure(repeat, [&] {
    run_command({"kyven", input, "--threshold", "1.4", "--program", output});
  });
  bench::show("command", compile_command);
  core::model::RipsParameters parameters;
  parameters.threshold = 1.4;
  const auto compile_steps = bench::measure(repeat, [&] {
    const auto graph =
        bench::value(cli::input::read_proof_input(input, std::nullopt, 1, 1.4), "read");
    const auto compiled = bench::value(
        program::wire::ProgramArtifact::compile(graph, parameters, limits), "compile");
    const auto bytes = bench::value(compiled.first.encode(), "encode");
    bench::value(files::write_via_temporary(output, bytes), "publish");
  });
  bench::show("steps by hand", compile_steps,
              fmt::format("command / steps {:.3f}", compile_command.seconds / compile_steps.seconds));

  run_command({"kyven", input, "--threshold", "1.8", "--program", output});
  std::printf("command kyven verify-program o3_1024.pts FILE (a program at 1.8)\n");
  const auto verify_command = bench::measure(
      repeat, [&] { run_command({"kyven", "verify-program", input, output}); });
  bench::show("command", verify_command);
  const auto verify_steps = bench::measure(repeat, [&] {
    const auto bytes = bench::value(
        files::read_bounded_artifact(output, bytes::default_max_bytes, "persistence program"),
        "read");
    const auto artifact = bench::value(
        program::wire::ProgramArtifact::decode(
            bytes, program::wire::program_limits_for(bytes::default_max_bytes)),
        "decode");
    const auto graph = bench::value(
        cli::input::read_proof_input(input, std::nullopt, 1, artifact.threshold), "graph");
    bench::value(artifact.verify(graph, limits), "verify");
  });
  bench::show("steps by hand", verify_steps,
              fmt::format("command / steps {:.3f}", verify_command.seconds / verify_steps.seconds));
  std::filesystem::remove(output);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::uint64_t threads = 1;
  std::string only;
  // Every step of a trace computes its class correspondences, which on o3
  // at 1.4 take most of a minute each: fewer steps make a shorter run.
  int trace_reused = 100;
  int trace_repaired = 5;
  bool skip_updates = false;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--only") == 0) only = argv[k + 1];
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::stoull(argv[k + 1]);
    if (std::strcmp(argv[k], "--trace-reused") == 0) trace_reused = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--trace-repaired") == 0) trace_repaired = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--skip-updates") == 0) skip_updates = std::strcmp(argv[k + 1], "1") == 0;
  }
  if (only == "command") {
    command_steps(repeat);
    return 0;
  }
  const std::string data = KYVEN_DATA_DIR;
  struct Input {
    const char* file;
    double threshold;
  };
  for (const Input input : {Input{"o3_1024.pts", 1.0}, Input{"o3_1024.pts", 1.4},
                            Input{"o3_1024.pts", 1.8}, Input{"o3_4096.pts", 1.0}}) {
    if (!only.empty() && std::string(input.file).rfind(only, 0) != 0) continue;
    core::model::RipsParameters parameters;
    parameters.threshold = input.threshold;
    parameters.max_dim = 1;
    parameters.threads = threads;
    pipeline::Run reading(parameters);
    auto points = bench::value(io::points::read_point_cloud(data + "/" + input.file, reading.pool()),
                               "points");
    auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
    double compile_seconds = 0.0;
    const auto compiled =
        program_steps(repeat, fmt::format("{} at {}", input.file, input.threshold), graph.matrix,
                      parameters, input.threshold == 1.8, &compile_seconds);
    if (input.threshold != 1.0) {
      if (!skip_updates) {
        update_steps(repeat, compiled, graph.matrix, compile_seconds, false);
        if (input.threshold == 1.8) fork_steps(repeat, compiled, graph.matrix);
      }
      if (std::string(input.file) == "o3_1024.pts") {
        program_artifact_steps(repeat, compiled, graph.matrix, compile_seconds);
        if (input.threshold == 1.4) {
          trace_steps(repeat, compiled, graph.matrix, trace_reused, trace_repaired);
        }
      }
    }
  }
  if (!only.empty() && only != "necklace") return 0;
  core::model::RipsParameters parameters;
  parameters.max_dim = 1;
  parameters.threads = threads;
  const auto beads = necklace(2000, 24);
  double compile_seconds = 0.0;
  const auto compiled = program_steps(repeat, "necklace of 2000 beads of 24 points", beads,
                                      parameters, false, &compile_seconds);
  update_steps(repeat, compiled, beads, compile_seconds, true);
  if (only.empty()) {
    command_steps(repeat);
  }
  return 0;
}
