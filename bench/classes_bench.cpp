// Explained persistence against the plain barcode: wall time (median of the
// repeats) and peak memory of one mode on one input, the input read (and a
// point cloud's graph built) before the clock starts.
//
//   bench_classes_bench --only NAME
//                       --mode plain|switches|explained|document|command|collapse
//                       [--threads N] [--repeat R] [--dim D] [--modulus P]
//                       [--schedule serial|ordered|rounds|adaptive]
//
// Modes: plain is the barcode with every shortcut the pipeline uses;
// switches is the same barcode with the reduction settings explained
// persistence fixes (no pair shortcuts, no adjacency rows, no
// factorization); explained adds the classes; document also publishes their
// class record document; command is the whole `kyven INPUT --representatives
// FILE` (reading, the graph and printing included, output discarded);
// collapse is explained persistence through an edge collapse under the
// schedule, timed by its steps: the collapse, the explanation of the reduced
// graph, the lift of its classes to the input (with the certificate's
// verification), and the whole. Peak memory is the process's, so run one
// mode per process.
//
// Inputs: o3_1024.pts as its graph at 1.8 up to dimension 1 (or --dim);
// sphere_3_192 as a dense matrix at its enclosing radius up to dimension 2;
// circle_2000, 2000 points of a noisy unit circle (noise 0.1) as its graph
// at 1.0 up to dimension 1 (or --dim).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "classes/persistence.hpp"
#include "cli/class_record.hpp"
#include "cli/dispatch.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "discard.hpp"
#include "measure.hpp"
#include "point_clouds.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;

using bench::peak_megabytes;

struct Outcome {
  std::size_t bars = 0;
  std::size_t spaces = 0;
};

void switches(core::model::RipsParameters& parameters) {
  parameters.factorization = core::model::FactorizationMode::Off;
  parameters.emergent_pairs = false;
  parameters.apparent_pairs = false;
  parameters.adjacency_rows = false;
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The steps of explained persistence through a collapse, each run's times.
struct Steps {
  std::vector<double> collapse, explain, lift, total;
  std::uint64_t kept = 0;
  std::uint64_t input = 0;
};

// One run of explained persistence through a collapse of the input (a graph
// or a dense matrix), on one pool as the library's roads run it.
template <class Input>
Result<Outcome> collapse_steps(const Input& input, const core::model::RipsParameters& parameters,
                               Steps& steps) {
  const auto start = std::chrono::steady_clock::now();
  pipeline::Run run(parameters);
  auto collapsed = pipeline::execute_collapse(run, input);
  if (!collapsed) return fail(collapsed.error());
  steps.collapse.push_back(since(start));
  const auto explaining = std::chrono::steady_clock::now();
  core::model::RipsParameters reduced = parameters;
  reduced.threshold = collapsed->terminal_level();
  reduced.collapse_edges = false;
  auto explained = classes::persistence::rips_persistence_with_classes_sparse(
      collapsed->reduced(), reduced, run.pool());
  if (!explained) return fail(explained.error());
  steps.explain.push_back(since(explaining));
  const auto lifting = std::chrono::steady_clock::now();
  auto lifted = classes::persistence::lift_h1_classes(collapsed->rips, std::move(*explained));
  if (!lifted) return fail(lifted.error());
  steps.lift.push_back(since(lifting));
  steps.total.push_back(since(start));
  steps.kept = collapsed->rips.statistics.kept_edges;
  steps.input = collapsed->rips.statistics.input_edges;
  return Outcome{lifted->bars.size(), lifted->spaces.size()};
}

const std::string document_path =
    (std::filesystem::temp_directory_path() / "kyven-bench-classes.json").string();

template <class Explained, class Plain>
Result<Outcome> run_mode(const std::string& mode, core::model::RipsParameters parameters,
                         Explained&& explained, Plain&& plain) {
  if (mode == "explained" || mode == "document") {
    auto result = explained(parameters);
    if (!result) return fail(result.error());
    if (mode == "document") {
      bench::Discard sink;
      auto written = cli::class_record::write_representatives(document_path, result->spaces, sink);
      if (!written) return fail(written.error());
    }
    return Outcome{result->bars.size(), result->spaces.size()};
  }
  if (mode == "switches") {
    switches(parameters);
  }
  auto bars = plain(parameters);
  if (!bars) return fail(bars.error());
  return Outcome{bars->size(), 0};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t threads = 1;
  std::uint64_t repeat = 5;
  std::string only;
  std::string mode = "explained";
  std::optional<std::uint64_t> dim;
  std::uint32_t modulus = 2;
  std::string schedule = "serial";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dim") == 0) dim = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--modulus") == 0) modulus = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
    if (std::strcmp(argv[i], "--schedule") == 0) schedule = argv[i + 1];
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::stoull(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max<std::uint64_t>(1, std::stoull(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
  }
  const std::string data = KYVEN_DATA_DIR;
  core::model::RipsParameters parameters;
  parameters.threads = threads;
  parameters.modulus = modulus;
  auto named_schedule = core::model::value_named<core::model::CollapseSchedule>(schedule);
  if (!named_schedule) return std::printf("unknown schedule %s\n", schedule.c_str()), 1;
  parameters.collapse_schedule = *named_schedule;
  parameters.collapse_edges = mode == "collapse";
  Steps steps;

  std::vector<double> seconds;
  Result<Outcome> outcome = fail(Error::invalid_input("no input named {}", only));
  if (mode == "command") {
    std::vector<std::string> arguments{"kyven", "--threads", std::to_string(threads),
                                       "--representatives", document_path};
    if (only == "o3_1024") {
      arguments.insert(arguments.end(), {data + "/o3_1024.pts", "--threshold", "1.8"});
    } else if (only == "sphere_3_192") {
      arguments.insert(arguments.end(),
                       {data + "/sphere_3_192.lower_distance_matrix", "--dim", "2"});
    }
    for (std::uint64_t r = 0; r < repeat && arguments.size() > 5; ++r) {
      bench::Discard sink;
      const auto start = std::chrono::steady_clock::now();
      const int status = cli::dispatch::run(arguments, sink);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      outcome = status == 0 ? Result<Outcome>(Outcome{})
                            : fail(Error::invalid_input("kyven exited with {}", status));
    }
  } else if (only == "o3_1024" || only == "circle_2000") {
    const bool circle = only == "circle_2000";
    parameters.threshold = circle ? 1.0 : 1.8;
    parameters.max_dim = dim.value_or(1);
    pipeline::Run reading(parameters);
    auto points = circle ? Result<distances::Points>(bench::noisy_circle(2000, 0.1, 7))
                         : io::points::read_point_cloud(data + "/o3_1024.pts", reading.pool());
    if (!points) return std::printf("%s\n", points.error().display().c_str()), 1;
    auto graph = pipeline::neighbourhood_graph(reading, *points);
    if (!graph) return std::printf("%s\n", graph.error().display().c_str()), 1;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (mode == "collapse") {
        outcome = collapse_steps(graph->matrix, parameters, steps);
        seconds.push_back(since(start));
        continue;
      }
      outcome = run_mode(
          mode, parameters,
          [&](const auto& p) { return classes::persistence::rips_persistence_with_classes_sparse(graph->matrix, p); },
          [&](const auto& p) { return pipeline::solve_graph(graph->matrix, p); });
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } else if (only == "sphere_3_192") {
    parameters.max_dim = dim.value_or(2);
    pipeline::Run reading(parameters);
    auto matrix = io::matrices::read_lower_distance_matrix(
        data + "/sphere_3_192.lower_distance_matrix", reading.pool());
    if (!matrix) return std::printf("%s\n", matrix.error().display().c_str()), 1;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (mode == "collapse") {
        outcome = collapse_steps(*matrix, parameters, steps);
        seconds.push_back(since(start));
        continue;
      }
      outcome = run_mode(
          mode, parameters,
          [&](const auto& p) { return pipeline::rips_persistence_with_classes(*matrix, p); },
          [&](const auto& p) { return pipeline::rips_persistence(*matrix, p); });
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!outcome) {
    std::printf("%s\n", outcome.error().display().c_str());
    return 1;
  }
  std::error_code missing;
  const auto document_bytes = std::filesystem::file_size(document_path, missing);
  std::error_code ignored;
  std::filesystem::remove(document_path, ignored);
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-13s %-9s threads %2lu  median %8.3f s (min %.3f, %zu runs)  peak %7.1f MB  bars %zu  spaces %zu",
              only.c_str(), mode.c_str(), static_cast<unsigned long>(threads),
              seconds[seconds.size() / 2], seconds.front(), seconds.size(), peak_megabytes(),
              outcome->bars, outcome->spaces);
  if (!missing) {
    std::printf("  document %llu bytes", static_cast<unsigned long long>(document_bytes));
  }
  if (mode == "collapse") {
    std::printf("\n  %s: kept %llu of %llu edges; collapse %.3f s, explain %.3f s, lift %.3f s, "
                "total %.3f s (medians)",
                schedule.c_str(), static_cast<unsigned long long>(steps.kept),
                static_cast<unsigned long long>(steps.input), median(steps.collapse),
                median(steps.explain), median(steps.lift), median(steps.total));
  }
  std::printf("\n");
  return 0;
}
