// Collapse certificates beside the collapse that made them: per workload and
// schedule, the collapse time, the "KYVENCOL" artifact's size, its encode and
// decode times, the independent verification time and its ratio to the
// serial collapse of the same workload; then a hostile artifact whose one
// round holds a million removals at one vertex.
//
//   bench_collapse_certificate_bench [--only TEXT] [--hostile N]
//
// Inputs as in the collapse benchmark: sphere_3_192 (dense, enclosing
// radius), o3_1024.pts at threshold 1.8, o3_4096.pts at threshold 1.4. The
// input is read and, for points, its neighbourhood graph built before the
// clocks start. Every certificate must verify; a failure is printed and
// makes the exit status 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/ordered.hpp"
#include "collapse/parallel.hpp"
#include "collapse/verify/input.hpp"
#include "collapse/wire/model.hpp"
#include "core/pool.hpp"
#include "distances/point_cloud.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"

namespace {

using namespace kyven;
using Clock = std::chrono::steady_clock;
using collapse::model::CollapsedRips;
using collapse::preparation::PreparedCollapse;
using collapse::wire::model::CollapseArtifact;
using collapse::wire::model::CollapseArtifactLimits;
using core::model::CollapseObjective;

// Shared by both decodes below, that of the real workloads and that of the artifact made in
// run_hostile.
const CollapseArtifactLimits limits{1073741824, 10000000, 50000000, 50000000, 100000000};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A workload whose file ends in .pts must have a threshold, because read dereferences it without a
// check; only the dense matrix leaves it empty.
struct Workload {
  std::string name;
  std::string file;
  std::optional<double> threshold;
};

const std::vector<Workload> workloads{
    {"sphere_3_192", "sphere_3_192.lower_distance_matrix", std::nullopt},
    {"o3_1024_t1.8", "o3_1024.pts", 1.8},
    {"o3_4096_t1.4", "o3_4096.pts", 1.4},
};

using Input = std::variant<distances::DistanceMatrix, distances::SparseDistanceMatrix>;

// Chooses the reader by file ending and returns nothing on any failure. The error text is dropped,
// so the caller can only say that the workload cannot be read.
std::optional<Input> read(const Workload& workload, core::pool::CallPool& pool) {
  const std::string path = std::string(KYVEN_DATA_DIR) + "/" + workload.file;
  if (workload.file.ends_with(".pts")) {
    auto points = io::points::read_point_cloud(path, pool);
    if (!points) return std::nullopt;
    auto graph = distances::PointCloudGraph::build(*points, *workload.threshold,
                                                   distances::PointCloudStrategy::Auto, pool);
    if (!graph) return std::nullopt;
    return Input(std::move(graph->matrix));
  }
  auto matrix = io::matrices::read_lower_distance_matrix(path, pool);
  if (!matrix) return std::nullopt;
  return Input(std::move(*matrix));
}

// run takes the prepared collapse by value and uses it up, so run_workloads prepares afresh for
// every schedule.
struct Schedule {
  std::string name;
  std::function<Result<CollapsedRips>(PreparedCollapse)> run;
};

// Serial has to stay first, because the later rows divide by its time. Only ordered_8 uses the
// pool, through a captured pointer, so the pool must outlive the returned list; its stage size of
// 8 matches the 8 threads asked for in run_workloads.
std::vector<Schedule> schedules(core::pool::WorkerPool* pool) {
  return {
      {"serial", collapse::execution::collapse_prepared},
      {"ordered_8",
       [pool](PreparedCollapse p) {
         return collapse::ordered::OrderedExecution(std::move(p))
             .run(pool, collapse::ordered::stage_size(8));
       }},
      {"rounds_1",
       [](PreparedCollapse p) {
         return collapse::parallel::SnapshotExecution(std::move(p)).run(nullptr);
       }},
      {"adaptive_h1",
       [](PreparedCollapse p) {
         return collapse::adaptive::AdaptiveExecution(std::move(p), std::nullopt,
                                                      CollapseObjective::H1)
             .run();
       }},
      {"adaptive_h2",
       [](PreparedCollapse p) {
         return collapse::adaptive::AdaptiveExecution(std::move(p), std::nullopt,
                                                      CollapseObjective::H2)
             .run();
       }},
  };
}

// Picks the verifier by the matrix type held. The threshold must be the one the collapse was
// prepared with, as the artifact is checked against the same input.
collapse::verify::model::VerifyResult verify(const Input& input, std::optional<double> threshold,
                                             const CollapseArtifact& artifact) {
  if (const auto* matrix = std::get_if<distances::DistanceMatrix>(&input)) {
    return collapse::verify::input::verify_dense_artifact(*matrix, threshold, artifact);
  }
  return collapse::verify::input::verify_sparse_artifact(
      std::get<distances::SparseDistanceMatrix>(input), threshold, artifact);
}

int run_workloads(const std::string& only) {
  int faults = 0;
  core::pool::CallPool call(8);
  core::pool::WorkerPool* pool = call.try_get();
  std::printf("%-14s %-12s %9s %9s %8s %10s %8s %8s %8s %7s\n", "workload", "schedule",
              "collapse", "removed", "kept", "bytes", "encode", "decode", "verify", "/serial");
  for (const Workload& workload : workloads) {
    const auto wanted = [&](const Schedule& schedule) {
      return only.empty() || (workload.name + " " + schedule.name).find(only) != std::string::npos;
    };
    const auto all = schedules(pool);
    // Checked before reading, so an unselected workload costs no file access and no serial
    // baseline.
    if (std::none_of(all.begin(), all.end(), wanted)) continue;
    auto input = read(workload, call);
    if (!input) {
      std::printf("%s: cannot read\n", workload.name.c_str());
      ++faults;
      continue;
    }
    // Reset for each workload, so a ratio never uses another input's serial time.
    std::optional<double> serial_seconds;
    for (const Schedule& schedule : all) {
      const std::string label = workload.name + " " + schedule.name;
      // The serial collapse is the measure of every verification.
      if (!wanted(schedule) && schedule.name != "serial") continue;
      // The collapse time includes the preparation, for the serial baseline as for the others.
      auto start = Clock::now();
      auto prepared = std::visit(
          [&](const auto& m) { return collapse::preparation::prepare(m, workload.threshold); },
          *input);
      auto collapsed = schedule.run(std::move(*prepared));
      const double collapse_seconds = since(start);
      if (schedule.name == "serial") serial_seconds = collapse_seconds;
      if (!collapsed) {
        std::printf("%s: %s\n", label.c_str(), collapsed.error().display().c_str());
        ++faults;
        continue;
      }
      start = Clock::now();
      // Building the artifact from the result counts towards the encode time.
      auto artifact = CollapseArtifact::from_result(*collapsed);
      auto bytes = artifact->encode();
      const double encode_seconds = since(start);
      start = Clock::now();
      // The artifact verified below is this decoded one, so the check also covers the trip through
      // the bytes.
      auto decoded = CollapseArtifact::decode(*bytes, limits);
      const double decode_seconds = since(start);
      if (!decoded) {
        std::printf("%s: %s\n", label.c_str(), decoded.error().display().c_str());
        ++faults;
        continue;
      }
      start = Clock::now();
      auto verified = verify(*input, workload.threshold, *decoded);
      const double verify_seconds = since(start);
      // Unlike the failures above, a failed verification does not skip the row; the times are
      // still printed and the fault is counted.
      if (!verified) {
        std::printf("%s: %s\n", label.c_str(), verified.error().display().c_str());
        ++faults;
      }
      // The last column is verification over serial collapse: 0.5 s against 2.0 s prints 0.25.
      // Without a serial time it prints 0.00.
      std::printf("%-14s %-12s %8.3fs %9lu %8lu %10zu %7.3fs %7.3fs %7.3fs %7.2f\n",
                  workload.name.c_str(), schedule.name.c_str(), collapse_seconds,
                  static_cast<unsigned long>(collapsed->certificate.steps.size()),
                  static_cast<unsigned long>(collapsed->certificate.output_edge_count),
                  bytes->size(), encode_seconds, decode_seconds, verify_seconds,
                  serial_seconds ? verify_seconds / *serial_seconds : 0.0);
      std::fflush(stdout);
    }
  }
  return faults;
}

// One round of n removals (0, k), each through apex 1, which is joined to
// every vertex: a certificate that verifies, and the worst case of the
// round's independence check for a pairwise loop.
int run_hostile(std::uint64_t n) {
  // Vertices 0 and 1 are the hubs and 2 to n + 1 the n others. For n = 3 that makes 5 vertices and
  // 7 edges: (0, 1), three from 0 at 2.0 and three from 1 at 1.0.
  const std::uint64_t vertices = n + 2;
  std::vector<distances::Triplet> triplets{{0, 1, 1.0}};
  for (std::uint64_t k = 2; k < vertices; ++k) {
    triplets.push_back({0, k, 2.0});
    triplets.push_back({1, k, 1.0});
  }
  auto input = *distances::SparseDistanceMatrix::from_triplets(vertices, triplets);
  CollapsedRips collapsed;
  auto& certificate = collapsed.certificate;
  // 2.0 is the largest edge value in the input and the value at which all removals happen.
  certificate.terminal_level = 2.0;
  certificate.vertex_count = vertices;
  certificate.input_edge_count = triplets.size();
  // What stays is (0, 1) and the n edges at vertex 1: for n = 3, 4 of the 7 edges.
  certificate.output_edge_count = n + 1;
  certificate.algorithm_version = collapse::model::rounds_version;
  std::vector<distances::Triplet> kept{{0, 1, 1.0}};
  for (std::uint64_t k = 2; k < vertices; ++k) {
    // Each step removes (0, k) at 2.0 in round 1, with one witness segment starting at 2.0 and
    // apex 1. Vertex k is joined only to 0 and 1, so 1 is the sole common neighbour of the edge's
    // ends.
    certificate.steps.push_back(
        {0, k, 2.0, {collapse::model::PositionKind::Round, 1}, {{2.0, 1}}});
    kept.push_back({1, k, 1.0});
  }
  // The reduced graph has to hold exactly the edges the steps leave, since no collapse runs here
  // and the result is put together by hand.
  collapsed.reduced = *distances::SparseDistanceMatrix::from_triplets(vertices, kept);
  auto start = Clock::now();
  auto bytes = CollapseArtifact::from_result(collapsed)->encode();
  const double encode_seconds = since(start);
  start = Clock::now();
  auto artifact = CollapseArtifact::decode(*bytes, limits);
  const double decode_seconds = since(start);
  if (!artifact) {
    std::printf("hostile: %s\n", artifact.error().display().c_str());
    return 1;
  }
  start = Clock::now();
  // Checked against the full input graph with no threshold given.
  auto verified = collapse::verify::input::verify_sparse_artifact(input, std::nullopt, *artifact);
  const double verify_seconds = since(start);
  std::printf("hostile: one round of %lu removals at vertex 0, %zu bytes: encode %.3f s, decode "
              "%.3f s, verify %.3f s (%s)\n",
              static_cast<unsigned long>(n), bytes->size(), encode_seconds, decode_seconds,
              verify_seconds, verified ? "verified" : verified.error().display().c_str());
  return verified ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  std::uint64_t hostile = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--hostile") == 0) hostile = std::stoull(argv[i + 1]);
  }
  int faults = run_workloads(only);
  // The comparison is exact here, not a substring match. With --only hostile no workload label
  // matches, so just the table header and this case are printed; any other text leaves it out.
  if (only.empty() || only == "hostile") {
    faults += run_hostile(hostile);
  }
  return faults == 0 ? 0 : 1;
}
