// Hostile inputs against honest ones of the same size, for the decoders whose
// work an input could drive past its size. Each input is decoded --repeat
// times: its size, the median time, the peak and the refusal, and the time
// over the honest decode's.
//
//   bench_decode_bench [--repeat N] [--only relative|campaign|bipersistence] [--least]
//
// relative: "KYVENRI" certificates of o3_1024.pts at 1.4 and 1.8 (dimension
// 1) and at 1.4 (dimension 2), and the composition of two copies of the graph
// at 1.4 sharing 16 vertices (its input the glued cores, so its cells have
// long boundaries). For each, beside its decode and with --least: the least
// term budget (max_terms) its re-reduction and verification pass under,
// against its byte count, which bounds them in the decoder. Then, at the
// size of each, four made-up certificates that each drive one phase of the
// decoder:
//   chords   a path and chords joining its two ends (the re-reduction's fill)
//   faces    two long edges under many triangles (the boundary-of-boundary
//            check of the input)
//   fill     a log whose one cancellation fills many boundaries (the replay)
//   columns  stored change columns that all name one long boundary (the
//            check of the stored reduction)
// campaign: the four of them at 3.8 MB, the size of the chords certificate
// an attacker first used, each decoded once.
//
// bipersistence: the "KYVENBP" artifact of a noisy circle (200 vertices, 12
// scales by 10 minimum degrees, a rectangle and a region claimed) against the
// same graph on a grid of as many scales as the bytes of the honest node and
// map records hold (within the node limit), without those records.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bipersistence/artifact/build.hpp"
#include "bipersistence/artifact/model.hpp"
#include "bipersistence/artifact/wire/format.hpp"
#include "bipersistence/module.hpp"
#include "bytes/writer.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/model.hpp"
#include "relative_interface/reduction.hpp"
#include "relative_interface/validation.hpp"
#include "relative_interface/wire/encode.hpp"

namespace {

using namespace kyven;
using relative_interface::CellLists;
using relative_interface::InterfaceCell;
using relative_interface::RelativeInterfaceCertificate;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a certificate as held, without the encoder's verification.
Bytes raw_bytes(const RelativeInterfaceCertificate& held) {
  bytes::ByteWriter out;
  relative_interface::wire::encode::write_certificate(out, held);
  return std::move(out).take();
}

void sort_cells(CellLists& cells) {
  for (auto& list : cells) {
    std::sort(list.begin(), list.end(), [](const InterfaceCell& a, const InterfaceCell& b) {
      return relative_interface::validation::cell_order(a, b);
    });
  }
}

RelativeInterfaceCertificate empty_certificate(std::uint64_t dimension, std::uint32_t p) {
  RelativeInterfaceCertificate c;
  c.dimension = dimension;
  c.modulus = p;
  c.input_cells.assign(dimension + 2, {});
  c.core_cells.assign(dimension + 2, {});
  c.core_reduction.resize(dimension + 1);
  return c;
}

// A path of m edges and m chords joining its ends, as the core: reducing
// it adds every path edge into every chord (m + 1 change terms a chord).
Bytes chords(std::uint64_t target) {
  const std::uint64_t m = std::max<std::uint64_t>(target / 192, 2);
  RelativeInterfaceCertificate c = empty_certificate(0, 2);
  for (std::uint64_t v = 0; v <= m; ++v) c.core_cells[0].push_back({{v}, 0.0, {}});
  for (std::uint64_t v = 1; v <= m; ++v) {
    c.core_cells[1].push_back({{v - 1, v}, 1.0, {{{v - 1}, 1}, {{v}, 1}}});
  }
  for (std::uint64_t k = 0; k < m; ++k) {
    c.core_cells[1].push_back({{k, m + 1}, 2.0, {{{0}, 1}, {{m}, 1}}});
  }
  return raw_bytes(c);
}

// Two edges naming the same m vertices and m triangles naming both, over
// Z/3 (the triangles' boundaries square to zero): the check reads 2m face
// terms per triangle.
Bytes faces(std::uint64_t target) {
  const std::uint64_t m = std::max<std::uint64_t>(target / 176, 4);
  RelativeInterfaceCertificate c = empty_certificate(1, 3);
  for (std::uint64_t v = 0; v < m + 3; ++v) c.input_cells[0].push_back({{v}, 0.0, {}});
  for (std::uint64_t end : {1, 2}) {
    InterfaceCell edge{{0, end}, 1.0, {}};
    for (std::uint64_t v = 0; v < m; ++v) edge.boundary.push_back({{v}, 1});
    c.input_cells[1].push_back(std::move(edge));
  }
  for (std::uint64_t v = 3; v < m + 3; ++v) {
    c.input_cells[2].push_back({{0, 1, v}, 2.0, {{{0, 1}, 1}, {{0, 2}, 2}}});
  }
  sort_cells(c.input_cells);
  return raw_bytes(c);
}

// One edge naming m + 1 vertices, cancelled with vertex 0, which m other
// edges name: replaying the log gives each of them m more terms.
Bytes fill(std::uint64_t target) {
  const std::uint64_t m = std::max<std::uint64_t>(target / 112, 4);
  RelativeInterfaceCertificate c = empty_certificate(0, 3);
  for (std::uint64_t v = 0; v <= m + 1; ++v) c.input_cells[0].push_back({{v}, 1.0, {}});
  InterfaceCell long_edge{{0, 1}, 1.0, {}};
  for (std::uint64_t v = 0; v <= m; ++v) long_edge.boundary.push_back({{v}, 1});
  c.input_cells[1].push_back(long_edge);
  for (std::uint64_t v = 2; v <= m + 1; ++v) {
    c.input_cells[1].push_back({{0, v}, 1.0, {{{0}, 2}, {{v}, 1}}});
  }
  sort_cells(c.input_cells);
  c.cancellations.push_back({{0, 1}, {0}, 1});
  return raw_bytes(c);
}

// Input and core alike: one edge naming m vertices and m edges naming one
// other vertex each, later in cell order (larger vertices come first); the
// stored change column of every later edge names the long one, so checking
// the reduction reads its m terms m times.
Bytes columns(std::uint64_t target) {
  const std::uint64_t m = std::max<std::uint64_t>(target / 280, 4);
  RelativeInterfaceCertificate c = empty_certificate(0, 2);
  CellLists cells(2);
  for (std::uint64_t v = 0; v < 2 * m; ++v) cells[0].push_back({{v}, 0.0, {}});
  InterfaceCell long_edge{{0, 2 * m}, 1.0, {}};
  for (std::uint64_t v = m; v < 2 * m; ++v) long_edge.boundary.push_back({{v}, 1});
  cells[1].push_back(long_edge);
  for (std::uint64_t k = 0; k < m; ++k) {
    cells[1].push_back({{k, 2 * m + 1}, 2.0, {{{k}, 1}}});
  }
  sort_cells(cells);
  c.input_cells = cells;
  c.core_cells = cells;
  certificate::ChangeColumns changes;
  changes.push_back(std::vector<zp::Term>{{0, 1}});
  for (std::uint64_t j = 1; j <= m; ++j) changes.push_back(std::vector<zp::Term>{{0, 1}, {j, 1}});
  c.core_reduction = {changes};
  return raw_bytes(c);
}

const std::pair<const char*, Bytes (*)(std::uint64_t)> hostile_kinds[] = {
    {"chords", &chords}, {"faces", &faces}, {"fill", &fill}, {"columns", &columns}};

struct Honest {
  std::string name;
  RelativeInterfaceCertificate certificate;
};

// Whether the phases after the reading pass under a term budget.
bool passes_after_reading(const RelativeInterfaceCertificate& c, std::uint64_t max_terms) {
  certificate::CertificateLimits limits = certificate::standard_limits;
  limits.max_terms = max_terms;
  return relative_interface::reduction::reduce_core(c.core_cells, c.modulus, max_terms,
                                                    limits.max_bars)
             .has_value() &&
         c.verify(limits).has_value();
}

std::uint64_t least_budget(const RelativeInterfaceCertificate& c, std::uint64_t above) {
  std::uint64_t low = 0;
  std::uint64_t high = above;
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    (passes_after_reading(c, middle) ? high : low) = middle;
  }
  return high;
}

struct Decoded {
  bench::Measure measure;
  std::string outcome;
};

// A decode that runs out of memory is reported as such (the benchmark runs
// under an address-space limit where that can happen).
Decoded decode(int repeat, const Bytes& bytes) {
  std::string outcome;
  const auto measure = bench::measure(repeat, [&] {
    try {
      auto decoded = RelativeInterfaceCertificate::decode(bytes, certificate::standard_limits);
      outcome = decoded ? std::string("accepted") : decoded.error().message;
    } catch (const std::bad_alloc&) {
      outcome = "std::bad_alloc";
    }
  });
  return {measure, outcome};
}

std::vector<Honest> honest_certificates() {
  const certificate::CertificateLimits limits = certificate::standard_limits;
  std::vector<Honest> out;
  struct Job {
    const char* name;
    double threshold;
    std::uint64_t max_dim;
  };
  for (const Job job : {Job{"o3_1024 t1.4 d1", 1.4, 1}, Job{"o3_1024 t1.8 d1", 1.8, 1},
                        Job{"o3_1024 t1.4 d2", 1.4, 2}}) {
    core::model::RipsParameters parameters;
    parameters.threshold = job.threshold;
    parameters.max_dim = job.max_dim;
    pipeline::Run run(parameters);
    auto points = bench::value(
        io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", run.pool()),
        "points");
    const auto graph = bench::value(pipeline::neighbourhood_graph(run, points), "graph").matrix;
    out.push_back({job.name, bench::value(RelativeInterfaceCertificate::build(
                                              graph, parameters, {}, limits),
                                          "build")});
    if (job.threshold == 1.4 && job.max_dim == 1) {
      // Two copies sharing their first 16 vertices, composed.
      const std::uint64_t n = graph.n;
      std::vector<std::uint64_t> first(n), second(n), separator(16);
      for (std::uint64_t v = 0; v < n; ++v) {
        first[v] = v;
        second[v] = v < 16 ? v : v + n;
      }
      for (std::uint64_t v = 0; v < 16; ++v) separator[v] = v;
      const std::vector<RelativeInterfaceCertificate> parts{
          bench::value(RelativeInterfaceCertificate::build_labeled(graph, first, parameters,
                                                                   separator, limits),
                       "first part"),
          bench::value(RelativeInterfaceCertificate::build_labeled(graph, second, parameters,
                                                                   separator, limits),
                       "second part")};
      out.push_back({"o3_1024 t1.4 d1 composed",
                     bench::value(RelativeInterfaceCertificate::compose_trusted(parts, {}, limits),
                                  "compose")});
    }
  }
  return out;
}

void at_campaign_size() {
  std::printf("KYVENRI at 3.8 MB\n");
  for (const auto& [kind, make] : hostile_kinds) {
    const Bytes hostile = make(3800000);
    const Decoded refused = decode(1, hostile);
    bench::show(kind, refused.measure,
                fmt::format("{:.2f} MB: {}", static_cast<double>(hostile.size()) / 1e6,
                            refused.outcome));
  }
}

void relative(int repeat, bool least) {
  std::printf("KYVENRI\n");
  for (const Honest& honest : honest_certificates()) {
    const Bytes bytes = bench::value(honest.certificate.encode(certificate::standard_limits),
                                     "encode");
    const Decoded decoded = decode(repeat, bytes);
    std::printf("%s: %.2f MB\n", honest.name.c_str(), static_cast<double>(bytes.size()) / 1e6);
    std::string budget;
    if (least) {
      const std::uint64_t needed = least_budget(honest.certificate, bytes.size());
      budget = fmt::format("; least term budget {} = bytes / {:.1f}", needed,
                           static_cast<double>(bytes.size()) / static_cast<double>(needed));
    }
    bench::show("honest", decoded.measure, decoded.outcome + budget);
    for (const auto& [kind, make] : hostile_kinds) {
      const Bytes hostile = make(bytes.size());
      const Decoded refused = decode(repeat, hostile);
      bench::show(kind, refused.measure,
                  fmt::format("{:.2f} MB, {:.1f} x honest: {}",
                              static_cast<double>(hostile.size()) / 1e6,
                              refused.measure.seconds / decoded.measure.seconds, refused.outcome));
    }
  }
}

distances::SparseDistanceMatrix noisy_circle() {
  std::mt19937_64 random(20261216);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::uniform_real_distribution<double> box(-1.5, 1.5);
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < 160; ++k) {
    const double angle = 2.0 * M_PI * k / 160;
    points.emplace_back(std::cos(angle) + noise(random), std::sin(angle) + noise(random));
  }
  for (int k = 0; k < 40; ++k) points.emplace_back(box(random), box(random));
  std::vector<distances::Triplet> edges;
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    for (std::uint64_t j = i + 1; j < points.size(); ++j) {
      const double d =
          std::hypot(points[i].first - points[j].first, points[i].second - points[j].second);
      if (d <= 0.5) edges.push_back({i, j, d});
    }
  }
  return bench::value(distances::SparseDistanceMatrix::from_triplets(points.size(), edges),
                      "circle graph");
}

void bipersistence_job(int repeat) {
  namespace artifact = bipersistence::artifact;
  std::printf("KYVENBP\n");
  const auto graph = noisy_circle();
  std::vector<double> scales;
  for (int k = 0; k < 12; ++k) scales.push_back(0.15 + 0.35 * k / 11.0);
  std::vector<std::uint64_t> degrees;
  for (int k = 9; k >= 0; --k) degrees.push_back(static_cast<std::uint64_t>(k * 2));
  bifiltration::DegreeRipsParameters parameters;
  parameters.threshold = scales.back();
  const auto built = bench::value(bifiltration::DegreeRipsBifiltration::from_graph_on_grid(
                                      graph, scales, degrees, parameters),
                                  "bifiltration");
  const artifact::BipersistenceArtifactLimits limits;
  auto [honest, module] =
      bench::value(artifact::BipersistenceArtifact::build(built, 47, limits), "artifact");
  // A rectangle and a region, as the command records them.
  const bifiltration::Bigrade top{scales.size() - 1, degrees.size() - 1};
  bench::value(artifact::record_rectangle(honest, module, {0, 0}, top, limits), "rectangle");
  bench::value(artifact::record_region(
                   honest, module,
                   bench::value(bipersistence::BipersistenceRegion::create({{2, 2}, {5, 2}}),
                                "region"),
                   limits),
               "region");
  const Bytes honest_bytes = bench::value(honest.encode(limits), "encode");
  std::string outcome;
  const auto honest_time = bench::measure(repeat, [&] {
    auto decoded = artifact::BipersistenceArtifact::decode(honest_bytes, limits);
    outcome = decoded ? std::string("accepted") : decoded.error().message();
  });
  std::printf("noisy circle, 12 x 10 grid: %.3f MB\n",
              static_cast<double>(honest_bytes.size()) / 1e6);
  bench::show("honest", honest_time, outcome);

  // The node and map records' bytes spent on scales instead.
  artifact::BipersistenceArtifact hostile = honest;
  const std::uint64_t records = honest_bytes.size() - artifact::wire::encode_payload([&] {
                                  artifact::BipersistenceArtifact bare = honest;
                                  bare.nodes.clear();
                                  bare.maps.clear();
                                  return bare;
                                }()).size() - 32;
  // No more nodes than the module limit, so that the grid is built.
  const std::uint64_t scale_count =
      std::min<std::uint64_t>(scales.size() + records / 8, limits.module.nodes / degrees.size());
  hostile.scales.clear();
  for (std::uint64_t k = 0; k < scale_count; ++k) {
    hostile.scales.push_back(0.15 + 0.35 * static_cast<double>(k) /
                                        static_cast<double>(scale_count - 1));
  }
  hostile.nodes.clear();
  hostile.maps.clear();
  hostile.digest = artifact::wire::compute_digest(hostile);
  Bytes hostile_bytes = artifact::wire::encode_payload(hostile);
  hostile_bytes.insert(hostile_bytes.end(), hostile.digest.bytes.begin(),
                       hostile.digest.bytes.end());
  const auto hostile_time = bench::measure(repeat, [&] {
    auto decoded = artifact::BipersistenceArtifact::decode(hostile_bytes, limits);
    outcome = decoded ? std::string("accepted") : decoded.error().message();
  });
  bench::show("grid", hostile_time,
              fmt::format("{:.3f} MB, {} x {} grid, {:.1f} x honest: {}",
                          static_cast<double>(hostile_bytes.size()) / 1e6, scale_count,
                          degrees.size(), hostile_time.seconds / honest_time.seconds, outcome));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string only;
  bool least = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--least") == 0) least = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--repeat") == 0) repeat = std::stoi(argv[i + 1]);
    if (i + 1 < argc && std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  if (only.empty() || only == "relative") relative(repeat, least);
  if (only.empty() || only == "campaign") at_campaign_size();
  if (only.empty() || only == "bipersistence") bipersistence_job(repeat);
  return 0;
}
