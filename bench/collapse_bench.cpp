// The edge collapse before the reduction, beside the reduction alone, on the
// engine benchmark's inputs: collapse time, kept of input edges, reduction
// after it, their total, and the peak memory of the process.
//
//   bench_collapse_bench [--only TEXT] [--repeat N]
//       runs every job (or those whose line contains TEXT) N times, each in a
//       process of its own so that its peak memory is its own, and prints
//       one line per run and then the medians; checks that every job gives
//       the bars of the reduction alone and that the ordered certificate is
//       the serial one.
//   bench_collapse_bench --job INPUT SCHEDULE THREADS [collapse-only]
//       runs one job in this process and prints its line; with
//       collapse-only it stops after the collapse (for profilers).
//   bench_collapse_bench --portfolio [THREADS]
//       the collapse portfolio of o3_1024.pts at 1.8, given as its graph of
//       triplets, with column scores of dimensions 1 and 2: per candidate
//       (serial, rounds with THREADS workers, default 4, adaptive h1) the
//       collapse, verification and scoring times, then the artifact's build
//       and encode times and size, and the whole portfolio as the command
//       runs it, with the share of scoring and encoding in it.
//
// Inputs: sphere_3_192 up to dimensions 2 and 3 (dense, enclosing radius),
// o3_1024.pts at threshold 1.8 up to dimensions 2 and 3, o3_4096.pts at
// threshold 1.4 up to dimension 3. Schedules: none (the reduction alone),
// serial, ordered, rounds, adaptive_h1, adaptive_h2. The input is read and,
// for points, its neighbourhood graph built before the clocks start.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "collapse/adaptive.hpp"
#include "collapse/execution.hpp"
#include "collapse/parallel.hpp"
#include "collapse/portfolio/model.hpp"
#include "collapse/portfolio/selection.hpp"
#include "collapse/verify/input.hpp"
#include "distances/dense.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace kyven;
using core::model::CollapseObjective;
using core::model::CollapseSchedule;
using Clock = std::chrono::steady_clock;

// The name is the key that run_job looks up and travels through a child's output line, which is
// split at blanks, so it has to be unique and without spaces. The ending of file picks the reader,
// and an absent threshold is passed on as absent.
struct Input {
  std::string name;
  std::string file;
  std::optional<double> threshold;
  std::uint64_t max_dim;
};

const std::vector<Input> inputs{
    {"sphere_3_192_dim2", "sphere_3_192.lower_distance_matrix", std::nullopt, 2},
    {"sphere_3_192_dim3", "sphere_3_192.lower_distance_matrix", std::nullopt, 3},
    {"o3_1024_t1.8_dim2", "o3_1024.pts", 1.8, 2},
    {"o3_1024_t1.8_dim3", "o3_1024.pts", 1.8, 3},
    {"o3_4096_t1.4_dim3", "o3_4096.pts", 1.4, 3},
};

// (schedule, threads) of every job of an input.
const std::vector<std::pair<std::string, std::uint64_t>> jobs{
    {"none", 1},        {"none", 8},        {"serial", 1},      {"serial", 8},
    {"ordered", 1},     {"ordered", 8},     {"rounds", 1},      {"rounds", 8},
    {"adaptive_h1", 1}, {"adaptive_h2", 1}, {"adaptive_h1", 8}, {"adaptive_h2", 8},
};

// The steady clock does not jump when the system time is adjusted, so differences are never
// negative.
double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// FNV-1a over 64-bit words: enough to tell two results apart in a report.
struct Fingerprint {
  // The FNV offset basis for 64 bits; the multiplier below is the matching FNV prime.
  std::uint64_t value = 14695981039346656037ULL;
  // Feeds the word one byte at a time, lowest first, with a xor and then a multiplication that
  // wraps modulo 2^64. For the word 1 the first byte changes the low bit and the seven zero bytes
  // still multiply, so the order and number of words count.
  void add(std::uint64_t word) {
    for (int k = 0; k < 8; ++k) {
      value ^= (word >> (8 * k)) & 0xff;
      value *= 1099511628211ULL;
    }
  }
  // Hashes the bit pattern rather than the number, so doubles must agree to the last bit, and 0.0
  // and -0.0 give different results.
  void add(double x) { add(std::bit_cast<std::uint64_t>(x)); }
};

// Bars are hashed in the order they are stored, without sorting, so two jobs match when they yield
// the same bars in the same order.
std::uint64_t fingerprint(const core::model::Diagram& bars) {
  Fingerprint f;
  for (const auto& bar : bars) {
    f.add(bar.dim);
    f.add(bar.birth);
    f.add(bar.death);
  }
  return f.value;
}

// Covers the version and the removal steps in order. The edge counts and the kind of each position
// stay out, so they cannot show up as a difference between two jobs.
std::uint64_t fingerprint(const collapse::model::CollapseCertificate& certificate) {
  Fingerprint f;
  // The braces widen the version to 64 bits explicitly; a narrower integer would be ambiguous
  // between the integer and the double overload of add.
  f.add(std::uint64_t{certificate.algorithm_version});
  for (const auto& step : certificate.steps) {
    f.add(step.u);
    f.add(step.v);
    f.add(step.value);
    f.add(step.position.number);
    for (const auto& segment : step.witness) {
      f.add(segment.start);
      f.add(segment.apex);
    }
  }
  return f.value;
}

// Returns 0 on success, 1 when a step fails and 2 for an unknown input. Standard output is read by
// spawn, so on a full run it carries just the result line; an error text printed there does not
// scan as one, and the parent then shows it.
int run_job(const std::string& input_name, const std::string& schedule, std::uint64_t threads,
            bool collapse_only) {
  auto input = std::find_if(inputs.begin(), inputs.end(),
                            [&](const Input& i) { return i.name == input_name; });
  if (input == inputs.end()) {
    std::fprintf(stderr, "unknown input %s\n", input_name.c_str());
    return 2;
  }
  core::model::RipsParameters parameters;
  parameters.max_dim = input->max_dim;
  parameters.threshold = input->threshold;
  parameters.threads = threads;
  if (schedule != "none") {
    parameters.collapse_edges = true;
    if (schedule == "serial") {
      parameters.collapse_schedule = CollapseSchedule::Serial;
    } else if (schedule == "ordered") {
      parameters.collapse_schedule = CollapseSchedule::Ordered;
    } else if (schedule == "rounds") {
      parameters.collapse_schedule = CollapseSchedule::Rounds;
    } else {
      // Both adaptive names arrive here and differ only in the objective.
      parameters.collapse_schedule = CollapseSchedule::Adaptive;
      parameters.collapse_objective =
          schedule == "adaptive_h1" ? CollapseObjective::H1 : CollapseObjective::H2;
    }
  }
  pipeline::Run run(parameters);
  const std::string path = std::string(KYVEN_DATA_DIR) + "/" + input->file;
  std::variant<distances::DistanceMatrix, distances::SparseDistanceMatrix> matrix;
  // Points become a sparse neighbourhood graph, the other files a dense lower distance matrix; the
  // variant lets the rest of the job treat both alike.
  if (input->file.ends_with(".pts")) {
    auto points = io::points::read_point_cloud(path, run.pool());
    if (!points) {
      std::printf("%s\n", points.error().display().c_str());
      return 1;
    }
    auto graph = pipeline::neighbourhood_graph(run, *points);
    if (!graph) {
      std::printf("%s\n", graph.error().display().c_str());
      return 1;
    }
    matrix = std::move(graph->matrix);
  } else {
    auto dense = io::matrices::read_lower_distance_matrix(path, run.pool());
    if (!dense) {
      std::printf("%s\n", dense.error().display().c_str());
      return 1;
    }
    matrix = std::move(*dense);
  }
  (void)run.pool().get();

  // These stay 0 for the schedule "none", so its line still has all the fields spawn expects.
  double collapse_seconds = 0.0;
  std::uint64_t kept = 0;
  std::uint64_t input_edges = 0;
  std::uint64_t certificate = 0;
  // One start serves both the collapse time and the total, which therefore includes the collapse.
  const auto start = Clock::now();
  // A placeholder error: the paths below either assign the real result or return before it is
  // read.
  Result<core::model::Diagram> bars = fail(Error::invalid_input("unset"));
  if (schedule == "none") {
    bars = std::visit(
        [&](const auto& m) {
          // The choice is made at compile time, so each matrix type is compiled only against the
          // call that suits it. std::visit needs the same return type from both branches.
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, distances::DistanceMatrix>) {
            return pipeline::rips_persistence(run, m);
          } else {
            return pipeline::solve_graph(run, m);
          }
        },
        matrix);
  } else {
    auto collapsed =
        std::visit([&](const auto& m) { return pipeline::execute_collapse(run, m); }, matrix);
    // Read before the error check and the reporting below, so neither counts as collapse time.
    collapse_seconds = since(start);
    if (!collapsed) {
      std::printf("%s\n", collapsed.error().display().c_str());
      return 1;
    }
    const auto& statistics = collapsed->rips.statistics;
    // Goes to standard error because text on standard output would spoil the line that the parent
    // parses.
    std::fprintf(stderr, "%s %s %lu: %lu passes, %lu edge tests, %lu witness segments\n",
                 input->name.c_str(), schedule.c_str(), static_cast<unsigned long>(threads),
                 static_cast<unsigned long>(statistics.passes),
                 static_cast<unsigned long>(statistics.edge_tests),
                 static_cast<unsigned long>(statistics.witness_segments));
    kept = collapsed->rips.statistics.kept_edges;
    input_edges = collapsed->rips.statistics.input_edges;
    // Counts and fingerprint have to be taken before the result is moved into solve_collapsed
    // below.
    certificate = fingerprint(collapsed->rips.certificate);
    // This shorter line is not in the format spawn reads; spawn does not pass collapse-only, so it
    // is for direct use.
    if (collapse_only) {
      std::printf("%s %s %lu: collapse %.3f s\n", input->name.c_str(), schedule.c_str(),
                  static_cast<unsigned long>(threads), collapse_seconds);
      return 0;
    }
    bars = pipeline::solve_collapsed(run, std::move(*collapsed));
  }
  // The reduction column is this total minus the collapse time: a total of 2.5 s with a collapse
  // of 1.0 s prints 1.5 s, and for "none" the two are equal.
  const double total = since(start);
  if (!bars) {
    std::printf("%s\n", bars.error().display().c_str());
    return 1;
  }
  // input schedule threads collapse kept input reduction total peak bars certificate
  std::printf("%s %s %lu %.3f %lu %lu %.3f %.3f %.1f %016lx %016lx\n", input->name.c_str(),
              schedule.c_str(), static_cast<unsigned long>(threads), collapse_seconds,
              static_cast<unsigned long>(kept), static_cast<unsigned long>(input_edges),
              total - collapse_seconds, total, bench::peak_megabytes(),
              static_cast<unsigned long>(fingerprint(*bars)),
              static_cast<unsigned long>(certificate));
  return 0;
}

// The parsed form of the line run_job prints, with bars and certificate holding fingerprints. The
// integers are unsigned long because sscanf's %lu and %lx write through pointers to exactly that
// type.
struct Line {
  std::string input;
  std::string schedule;
  unsigned long threads = 0;
  double collapse = 0;
  unsigned long kept = 0;
  unsigned long input_edges = 0;
  double reduction = 0;
  double total = 0;
  double peak = 0;
  unsigned long bars = 0;
  unsigned long certificate = 0;
};

// Runs one job in a child process and reads its line.
std::optional<Line> spawn(const char* self, const std::string& input, const std::string& schedule,
                          std::uint64_t threads) {
  int channel[2];
  if (pipe(channel) != 0) {
    return std::nullopt;
  }
  // Built before the fork, so the child has nothing left to allocate before it calls execl.
  const std::string thread_text = std::to_string(threads);
  const pid_t child = fork();
  if (child == 0) {
    // The child's standard output becomes the pipe. Standard error is left alone, so the
    // statistics of run_job still reach the terminal.
    dup2(channel[1], STDOUT_FILENO);
    close(channel[0]);
    close(channel[1]);
    execl(self, self, "--job", input.c_str(), schedule.c_str(), thread_text.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the flushing of stdio, which would otherwise
    // write the parent's buffered output, copied by the fork, into the pipe.
    _exit(127);
  }
  // The parent has to drop its own copy of the write end; while it stays open, read would wait for
  // more data instead of reporting the end after the child exits.
  close(channel[1]);
  std::string text;
  char buffer[512];
  // A read may return any part of the line, so the pieces are joined until read gives 0 at the end
  // or a negative value on an error.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit. The status itself is not consulted: a job counts as successful when its line scans.
  waitpid(child, &status, 0);
  Line line;
  char input_name[128];
  char schedule_name[64];
  // Success means all eleven fields were converted. The widths 127 and 63 leave one byte in each
  // buffer for the terminating zero.
  if (std::sscanf(text.c_str(), "%127s %63s %lu %lf %lu %lu %lf %lf %lf %lx %lx", input_name,
                  schedule_name, &line.threads, &line.collapse, &line.kept, &line.input_edges,
                  &line.reduction, &line.total, &line.peak, &line.bars,
                  &line.certificate) != 11) {
    // Whatever the child wrote instead, usually an error message, is shown behind the job's label.
    std::printf("%s %s %lu: %s", input.c_str(), schedule.c_str(),
                static_cast<unsigned long>(threads), text.c_str());
    return std::nullopt;
  }
  line.input = input_name;
  line.schedule = schedule_name;
  return line;
}

// Takes its own copy, so sorting leaves the caller's order alone. {3, 1, 2} gives 2 and {1, 2, 3,
// 10} gives 2.5. The list must not be empty; main keeps an entry for a job only once it has a
// line.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Serves single runs and medians alike. The fingerprints are left out, as they matter only to the
// checks in main. Flushing shows each row at once during long runs.
void print(const Line& line) {
  std::printf("%-18s %-12s %2lu  collapse %7.3f s  kept %8lu of %8lu  reduction %7.3f s  total "
              "%7.3f s  peak %7.1f MB\n",
              line.input.c_str(), line.schedule.c_str(), line.threads, line.collapse, line.kept,
              line.input_edges, line.reduction, line.total, line.peak);
  std::fflush(stdout);
}


// --- the collapse portfolio ---

namespace portfolio = collapse::portfolio;

// Runs one candidate alone, so that its time can be taken apart from the portfolio's. The literal
// 1.8 has to agree with the threshold in run_portfolio, which builds the graph and verifies the
// result at that value.
Result<collapse::model::CollapsedRips> run_schedule(const distances::SparseDistanceMatrix& graph,
                                                    const portfolio::model::PortfolioCandidate& c) {
  using portfolio::model::CandidateKind;
  switch (c.kind) {
    case CandidateKind::Serial:
      return collapse::execution::collapse_impl(graph, 1.8);
    case CandidateKind::Rounds:
      return collapse::parallel::collapse_sparse_rounds_parallel(graph, 1.8, c.workers);
    case CandidateKind::Adaptive:
      // Adaptive leaves the switch because it needs a separate preparation step, whose own error
      // is passed on.
      break;
  }
  auto prepared = collapse::preparation::prepare(graph, 1.8);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }
  return collapse::adaptive::AdaptiveExecution(std::move(*prepared), c.work_limit, c.objective)
      .run();
}

int run_portfolio(std::uint64_t threads) {
  core::pool::CallPool pool(threads);
  auto points =
      io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", pool);
  if (!points) {
    std::printf("%s\n", points.error().display().c_str());
    return 1;
  }
  core::model::RipsParameters parameters;
  parameters.threshold = 1.8;
  parameters.threads = threads;
  pipeline::Run run(parameters);
  auto cloud = pipeline::neighbourhood_graph(run, *points);
  if (!cloud) {
    std::printf("%s\n", cloud.error().display().c_str());
    return 1;
  }
  const auto triplets = cloud->matrix.edges();
  // The graph is rebuilt from its plain edge list, so the collapses start from triplets and not
  // from the matrix the point cloud code made.
  auto graph = distances::SparseDistanceMatrix::from_triplets(cloud->matrix.n, triplets);
  if (!graph) {
    std::printf("%s\n", graph.error().display().c_str());
    return 1;
  }
  std::printf("o3_1024 at 1.8: %lu vertices, %lu edges\n", static_cast<unsigned long>(graph->n),
              static_cast<unsigned long>(graph->edge_count()));
  using portfolio::model::PortfolioCandidate;
  const std::vector<PortfolioCandidate> candidates{
      PortfolioCandidate::serial(), PortfolioCandidate::rounds(threads),
      PortfolioCandidate::adaptive(CollapseObjective::H1, std::nullopt)};
  // Both dimensions repeat the whole measurement, collapses included, so each candidate's times
  // are printed twice.
  for (std::uint64_t d : {1, 2}) {
    const auto score = portfolio::model::PortfolioScore::columns(d);
    // The last number is also the one given to the score_graph calls below, and 16 recurs in the
    // artifact limits; changing one place alone would make the separate timings differ from the
    // portfolio run.
    const portfolio::model::PortfolioLimits limits{16, d, 100000000};
    const auto artifact_limits = portfolio::model::artifact_limits(1073741824, 16);
    for (const auto& candidate : candidates) {
      auto start = Clock::now();
      auto collapsed = run_schedule(*graph, candidate);
      const double collapse_seconds = since(start);
      if (!collapsed) {
        std::printf("%s\n", collapsed.error().display().c_str());
        return 1;
      }
      start = Clock::now();
      // Verification compares against the full input graph, while the scoring after it looks at
      // the reduced graph only.
      auto verified = collapse::verify::input::verify_sparse(*graph, 1.8, *collapsed);
      const double verify_seconds = since(start);
      if (!verified) {
        std::printf("%s\n", verified.error().display().c_str());
        return 1;
      }
      start = Clock::now();
      auto scored = portfolio::selection::score_graph(collapsed->reduced, score, 100000000);
      const double score_seconds = since(start);
      if (!scored) {
        std::printf("%s\n", scored.error().display().c_str());
        return 1;
      }
      // Joins the counts with commas, placing one before each count but the first: 10, 20 and 30
      // become "10,20,30".
      std::string counts;
      for (std::uint64_t count : *scored) {
        if (!counts.empty()) {
          counts.push_back(',');
        }
        counts.append(std::to_string(count));
      }
      std::printf("d=%lu %-8s collapse %7.3f s  verify %7.3f s  score %7.3f s  [%s]\n",
                  static_cast<unsigned long>(d),
                  std::string(portfolio::model::kind_name(candidate.kind)).c_str(),
                  collapse_seconds, verify_seconds, score_seconds, counts.c_str());
    }
    // This start spans the portfolio run, the artifact build and the encoding; the other two
    // clocks below time the last two parts within it.
    const auto start = Clock::now();
    auto chosen =
        portfolio::selection::collapse_sparse_portfolio(*graph, 1.8, candidates, score, limits);
    const double run_seconds = since(start);
    if (!chosen) {
      std::printf("%s\n", chosen.error().display().c_str());
      return 1;
    }
    auto build_start = Clock::now();
    auto artifact = portfolio::model::CollapsePortfolioArtifact::from_portfolio(*chosen, limits);
    const double build_seconds = since(build_start);
    if (!artifact) {
      std::printf("%s\n", artifact.error().display().c_str());
      return 1;
    }
    auto encode_start = Clock::now();
    auto bytes = artifact->encode({limits, artifact_limits});
    const double encode_seconds = since(encode_start);
    if (!bytes) {
      std::printf("%s\n", bytes.error().display().c_str());
      return 1;
    }
    // Taken before the repeated scoring, which would otherwise inflate the total.
    const double total = since(start);
    // Scoring inside the run, measured apart on the chosen reduced graphs.
    double score_seconds = 0.0;
    // The run gives one time for everything, so the scoring share is estimated by scoring each
    // entry's reduced graph again.
    for (const auto& entry : chosen->entries) {
      const auto score_start = Clock::now();
      (void)portfolio::selection::score_graph(entry.collapsed.reduced, score, 100000000);
      score_seconds += since(score_start);
    }
    // The percentage adds scoring, build and encoding: 1.0 s, 0.2 s and 0.3 s of a 5.0 s total
    // print 30.0 %.
    std::printf("d=%lu portfolio: run %.3f s (scoring %.3f s), artifact build %.3f s, encode "
                "%.3f s, %lu bytes, selected %lu; scoring and encoding %.1f %% of %.3f s\n",
                static_cast<unsigned long>(d), run_seconds, score_seconds, build_seconds,
                encode_seconds, static_cast<unsigned long>(bytes->size()),
                static_cast<unsigned long>(chosen->selected),
                100.0 * (score_seconds + build_seconds + encode_seconds) / total, total);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The two special modes are tried first and return at once. A child started by spawn enters
  // through --job, so it never reaches the loop that starts children.
  if (argc >= 2 && std::strcmp(argv[1], "--portfolio") == 0) {
    return run_portfolio(argc >= 3 ? std::stoull(argv[2]) : 4);
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--job") == 0) {
    return run_job(argv[2], argv[3], std::stoull(argv[4]),
                   argc == 6 && std::strcmp(argv[5], "collapse-only") == 0);
  }
  std::string only;
  int repeat = 1;
  // Options are read as pairs of name and value, so a last word without a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::stoi(argv[i + 1]);
  }
  int faults = 0;
  for (const Input& input : inputs) {
    // The map is sorted by schedule name and then by threads, so medians appear with adaptive_h1
    // first, not in the order of the jobs table.
    std::map<std::pair<std::string, std::uint64_t>, std::vector<Line>> runs;
    // Repeats are the outer loop, which spreads the runs of one job over time instead of placing
    // them back to back.
    for (int r = 0; r < repeat; ++r) {
      for (const auto& [schedule, threads] : jobs) {
        // Filtering works on this label: "serial 8" picks the serial schedule at 8 threads for
        // every input, "dim2 none" the plain reduction for inputs of dimension 2.
        const std::string label = input.name + " " + schedule + " " + std::to_string(threads);
        if (!only.empty() && label.find(only) == std::string::npos) continue;
        // On Linux this path names the running executable, so the child is the same program
        // whatever the working directory or argv[0].
        if (auto line = spawn("/proc/self/exe", input.name, schedule, threads)) {
          print(*line);
          runs[{schedule, threads}].push_back(*line);
        } else {
          ++faults;
        }
      }
    }
    if (runs.empty()) continue;
    std::printf("-- medians of %d, %s\n", repeat, input.name.c_str());
    // Both references start empty for each input, since different inputs are not expected to share
    // bars or certificates.
    std::optional<unsigned long> bars;
    std::optional<unsigned long> serial;
    for (const auto& [job, lines] : runs) {
      // Copying the first run supplies the names, thread count and edge counts; only times and
      // peak are replaced by medians. Each median is taken on its own, so collapse plus reduction
      // need not add up to the total.
      Line m = lines.front();
      auto field = [&](double Line::*member) {
        std::vector<double> values;
        for (const Line& line : lines) values.push_back(line.*member);
        return median(values);
      };
      m.collapse = field(&Line::collapse);
      m.reduction = field(&Line::reduction);
      m.total = field(&Line::total);
      m.peak = field(&Line::peak);
      print(m);
      for (const Line& line : lines) {
        // Each line is compared with the one before it, across jobs as well as repeats. A single
        // odd line in the middle is therefore reported twice, at itself and at its successor.
        if (bars && line.bars != *bars) {
          std::printf("!! %s %s %lu: bars differ from the other jobs\n", line.input.c_str(),
                      line.schedule.c_str(), line.threads);
          ++faults;
        }
        bars = line.bars;
        // In map order "ordered" comes before "serial", so the first value kept here may be an
        // ordered one; the comparison works the same in either direction.
        if (line.schedule == "serial" || line.schedule == "ordered") {
          if (serial && line.certificate != *serial) {
            std::printf("!! %s %s %lu: certificate differs from the serial one\n",
                        line.input.c_str(), line.schedule.c_str(), line.threads);
            ++faults;
          }
          serial = line.certificate;
        }
      }
    }
  }
  if (faults == 0) {
    std::printf("checks: identical bars everywhere, ordered == serial\n");
  } else {
    std::printf("checks: %d faults\n", faults);
  }
  // Failed jobs and differing fingerprints both count as faults, and one is enough for exit status
  // 1.
  return faults == 0 ? 0 : 1;
}
