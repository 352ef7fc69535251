// Sparse indexes against the work they are made of: o3_1024.pts as its graph
// at 1.0, 1.4 and 1.8 and o3_4096.pts at 1.0, under the relative and the
// materialize policy, with the callers' options (width 4, a budget of 100000
// candidates, leaves of at most 4 vertices).
//
// Per input and policy: the compile; the separator search alone (at most
// 1/20 of the relative compile); the top-level components' certificates
// built alone, which with the search the compile should cost at most 1.2
// times; a transition moving one weight by a factor 1.001 (at most 0.6 of the
// compile); an unchanged transition (on o3_4096.pts at 1.0, at most 1/100 of
// the compile); and a branch of 8 one-weight alternatives at
// T = min(8, cores) threads against one thread (at least 0.5 T times
// faster). Wall time is the median of the repeats.
//
// Command: `kyven index` on o3_1024.pts's graph at 1.4 (as triplets) with 10
// updates (--updates N), update k scaling the component of vertex 0 by 1.0001^k, through
// the command's dispatch beside its reads, library calls and publishing
// timed alone (at most 1.1).
//
//   bench_index_bench [--repeat R] [--only o3_1024|o3_4096|command] [--policy relative|materialize]
//                     [--updates N]

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "certificate/limits.hpp"
#include "cli/dispatch.hpp"
#include "cli/input.hpp"
#include "discard.hpp"
#include "files/whole_file.hpp"
#include "index/index.hpp"
#include "index/proof/proof.hpp"
#include "index/stream/stream.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;

// The graph with the weight of its k-th listed edge multiplied by factor.
distances::SparseDistanceMatrix scaled(const distances::SparseDistanceMatrix& graph,
                                       std::uint64_t k, double factor) {
  auto edges = graph.edges();
  edges[k % edges.size()].d *= factor;
  return bench::value(distances::SparseDistanceMatrix::from_triplets(graph.n, edges), "scaled");
}

void index_steps(int repeat, const std::string& title, const distances::SparseDistanceMatrix& graph,
                 core::model::RipsParameters parameters, index::InterfacePolicy policy,
                 bool unchanged) {
  const index::IndexOptions options{4, 100000, 4, policy};
  const auto& limits = certificate::standard_limits;
  std::printf("%s, %s: %llu vertices, %llu edges\n", title.c_str(),
              std::string(index::policy_name(policy)).c_str(),
              static_cast<unsigned long long>(graph.n),
              static_cast<unsigned long long>(graph.edge_count()));

  std::optional<index::PersistenceIndex> built;
  const auto compile = bench::measure(repeat, [&] {
    built.emplace(bench::value(index::PersistenceIndex::compile(graph, parameters, options, limits),
                               "compile"));
  });
  const index::PersistenceIndex& compiled = *built;
  bench::show("compile", compile,
              fmt::format("nodes {} candidates {} complete {}", compiled.summary.nodes,
                          compiled.summary.separator_candidates,
                          compiled.summary.search_complete));

  const auto envelope = bench::value(index::envelope_of(graph), "envelope");
  index::decompose::TreeSpec tree;
  const auto search = bench::measure(repeat, [&] {
    index::decompose::Scope scope;
    for (std::uint64_t v = 0; v < graph.n; ++v) scope.vertices.push_back(v);
    for (std::uint64_t e = 0; e < envelope.size(); ++e) scope.edges.push_back(e);
    index::decompose::SeparatorSearch state(options, envelope);
    tree = state.decompose(std::move(scope));
  });
  bench::show("search", search,
              fmt::format("{:.4f} of the compile (at most 0.05 under relative)",
                          search.seconds / compile.seconds));

  // The top-level parts' certificates alone: each child of the root, or the
  // root itself when it has none.
  std::vector<const index::decompose::TreeSpec*> parts;
  for (const auto& child : tree.children) parts.push_back(&child);
  if (parts.empty()) parts.push_back(&tree);
  const auto alone = bench::measure(repeat, [&] {
    pipeline::Run run(parameters);
    const index::interface::NodeInputs inputs{&graph, envelope, policy, &limits};
    for (const auto* part : parts) {
      std::vector<std::uint64_t> none;
      if (policy == index::InterfacePolicy::Relative && part->children.empty()) {
        bench::value(index::interface::relative_leaf(run, part->vertices, part->edges, none, inputs),
                     "relative part");
      } else if (policy == index::InterfacePolicy::Relative) {
        // A part that is split further is built as the compile builds it.
        bench::value(index::interface::compile_node(run, *part, inputs, none), "relative part");
      } else {
        bench::value(index::interface::materialized_state(run, part->vertices, part->edges, inputs),
                     "graded part");
      }
    }
  });
  bench::show("parts alone", alone,
              fmt::format("compile / (parts + search) {:.3f} (at most 1.2)",
                          compile.seconds / (alone.seconds + search.seconds)));

  const auto moved = scaled(graph, graph.edge_count() / 3, 1.001);
  std::string kind;
  const auto one = bench::measure(repeat, [&] {
    auto transition = bench::value(compiled.transition_with(moved, true), "transition");
    kind = std::string(index::kind_name(transition.kind));
  });
  bench::show("one weight", one,
              fmt::format("{} {:.3f} of the compile (at most 0.6)", kind,
                          one.seconds / compile.seconds));

  if (unchanged) {
    const auto same = bench::measure(repeat, [&] {
      bench::value(compiled.transition_with(graph, true), "unchanged transition");
    });
    bench::show("unchanged", same,
                fmt::format("{:.5f} of the compile (at most 0.01)", same.seconds / compile.seconds));
  }

  std::vector<distances::SparseDistanceMatrix> alternatives;
  for (std::uint64_t k = 0; k < 8; ++k) {
    alternatives.push_back(scaled(graph, k * 7919, 1.001));
  }
  const std::uint64_t threads =
      std::min<std::uint64_t>(8, std::max(1u, std::thread::hardware_concurrency()));
  const auto at = [&](std::uint64_t count) {
    index::PersistenceIndex copy = compiled;
    copy.params.threads = count;
    return bench::measure(repeat, [&] { bench::value(copy.branch(alternatives), "branch"); });
  };
  const auto serial = at(1);
  const auto parallel = at(threads);
  bench::show("branch 8 x1", serial);
  bench::show(fmt::format("branch 8 x{}", threads).c_str(), parallel,
              fmt::format("speed-up {:.2f} (at least {:.1f})", serial.seconds / parallel.seconds,
                          0.5 * static_cast<double>(threads)));
}

// The triplet text of graph, the edges of the component of vertex 0 scaled
// by factor.
std::string scaled_text(const distances::SparseDistanceMatrix& graph, double factor) {
  std::vector<std::uint64_t> parent(graph.n);
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](std::uint64_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  graph.for_each_triplet([&](const distances::Triplet& e) {
    parent[root(e.i)] = root(e.j);
    return true;
  });
  std::string text;
  graph.for_each_triplet([&](const distances::Triplet& e) {
    text += fmt::format("{} {} {}\n", e.i, e.j, root(e.i) == root(0) ? e.d * factor : e.d);
    return true;
  });
  return text;
}

void command_steps(int repeat, int updates, const distances::SparseDistanceMatrix& graph) {
  const auto directory = std::filesystem::temp_directory_path() / "kyven-bench-index";
  std::filesystem::create_directories(directory);
  auto file = [&](const std::string& name) { return (directory / name).string(); };
  bench::value(files::write_via_temporary(file("g.txt"), scaled_text(graph, 1.0)), "write");
  std::vector<std::string> words{"kyven", "index", file("g.txt"), file("s.kip"), "--format",
                                 "sparse", "--threshold", "1.4"};
  for (int k = 1; k <= updates; ++k) {
    bench::value(files::write_via_temporary(file(fmt::format("u{}.txt", k)),
                                            scaled_text(graph, std::pow(1.0001, k))),
                 "write");
    words.insert(words.end(), {"--update", file(fmt::format("u{}.txt", k)), "--record",
                               file(fmt::format("r{}.rec", k))});
  }
  std::printf("command kyven index o3_1024 at 1.4 with %d updates\n", updates);
  const auto command = bench::measure(repeat, [&] {
    bench::Discard sink;
    if (const int status = cli::dispatch::run(words, sink); status != 0) {
      std::printf("kyven index exited with %d\n", status);
      std::exit(1);
    }
  });
  bench::show("command", command);
  core::model::RipsParameters parameters;
  parameters.threshold = 1.4;
  const index::IndexOptions options{.separator_width = 4,
                                    .separator_search_limit = 100000,
                                    .leaf_vertices = 4,
                                    .interface_policy = index::InterfacePolicy::Relative};
  const auto steps = bench::measure(repeat, [&] {
    pipeline::Run run(parameters);
    const auto read = [&](const std::string& name) {
      return bench::value(
          cli::input::read_proof_input(file(name), cli::args::InputFormat::Sparse, run), "read");
    };
    auto compiled = bench::value(index::PersistenceIndex::compile(run, read("g.txt"), options,
                                                                   certificate::standard_limits),
                                 "compile");
    const auto snapshot = bench::value(index::proof::IndexSnapshotProof::from_index(compiled),
                                       "snapshot");
    bench::value(files::write_via_temporary(file("s.kip"), bench::value(snapshot.encode(), "encode")),
                 "publish");
    index::stream::IndexStream stream(std::move(compiled));
    for (int k = 1; k <= updates; ++k) {
      const auto step =
          bench::value(stream.apply_graph(run, read(fmt::format("u{}.txt", k)), false), "apply");
      bench::value(files::write_via_temporary(file(fmt::format("r{}.rec", k)),
                                              bench::value(step.proof.encode(), "encode")),
                   "publish");
    }
  });
  bench::show("steps by hand", steps,
              fmt::format("command / steps {:.3f}", command.seconds / steps.seconds));
  std::filesystem::remove_all(directory);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string only;
  std::string policy_only;
  int updates = 10;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--updates") == 0) updates = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--only") == 0) only = argv[k + 1];
    if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::stoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--policy") == 0) policy_only = argv[k + 1];
  }
  const std::string data = KYVEN_DATA_DIR;
  if (only.empty() || only == "command") {
    core::model::RipsParameters parameters;
    parameters.threshold = 1.4;
    pipeline::Run reading(parameters);
    auto points = bench::value(io::points::read_point_cloud(data + "/o3_1024.pts", reading.pool()),
                               "points");
    auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
    command_steps(repeat, updates, graph.matrix);
    if (only == "command") return 0;
  }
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
    pipeline::Run reading(parameters);
    auto points = bench::value(io::points::read_point_cloud(data + "/" + input.file, reading.pool()),
                               "points");
    auto graph = bench::value(pipeline::neighbourhood_graph(reading, points), "graph");
    for (const auto policy : {index::InterfacePolicy::Relative, index::InterfacePolicy::Materialize}) {
      if (!policy_only.empty() && policy_only != index::policy_name(policy)) continue;
      index_steps(repeat, fmt::format("{} at {}", input.file, input.threshold), graph.matrix,
                  parameters, policy, std::string(input.file) == "o3_4096.pts");
    }
  }
  return 0;
}
