/*
 * Turns the files named on a command line into the values the commands compute on, and writes
 * phases back out as text. A graph file goes through a format choice, one of three readers and an
 * optional vertex-count check, and then becomes a sparse graph at a run's threshold. Cocycle rows
 * and affine edges take shorter paths of their own, each bounded by a byte limit. Failures travel
 * back as error values, and a failed read hands back no partial result.
 */
#include "cli/input.hpp"

#include <utility>

#include <fmt/format.h>

#include "circular/api.hpp"
#include "io/affine.hpp"
#include "io/lines.hpp"
#include "core/memory.hpp"
#include "text/number.hpp"
#include "files/path.hpp"
#include "core/float_text.hpp"

namespace kyven::cli::input {

namespace {

// The set is spelled out, so unlike std::isspace it does not vary with the locale; a vertical tab
// is not in it and stays part of a field.
bool is_cocycle_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',';
}

// The fields are views into the line and must not outlive its text. A run of separators yields no
// empty field: "0, 1 -2" gives "0", "1" and "-2", the blank after the comma only moving start
// forward.
std::vector<std::string_view> cocycle_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the end of the line closes the final
  // field; the size test comes first, so line[position] is not read there.
  for (std::size_t position = 0; position <= line.size(); ++position) {
    if (position == line.size() || is_cocycle_separator(line[position])) {
      if (position > start) {
        fields.push_back(line.substr(start, position - start));
      }
      start = position + 1;
    }
  }
  return fields;
}

}  // namespace

args::InputFormat infer_format(std::string_view path) {
  auto name = files::file_name(path);
  if (!name) {
    return args::InputFormat::LowerDistance;
  }
  // Only the last dot counts: "run.v2.CSV" is a point cloud, while "a.csv.gz" is not. A name whose
  // only dot comes first, such as ".csv", has no extension here.
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return args::InputFormat::LowerDistance;
  }
  std::string_view extension = name->substr(dot + 1);
  if (extension.size() != 3) {
    return args::InputFormat::LowerDistance;
  }
  std::string folded(extension);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (folded == "csv" || folded == "pts" || folded == "xyz") {
    return args::InputFormat::PointCloud;
  }
  return args::InputFormat::LowerDistance;
}

Result<pipeline::Input> read_input(const std::string& path, args::InputFormat format,
                                   core::pool::CallPool& pool,
                                   const io::matrices::VertexCheck& admit) {
  // The readers return different types; this wraps each one's value in the common Input and passes
  // its error on unchanged.
  auto as_input = [](auto read) -> Result<pipeline::Input> {
    if (!read) {
      return fail(std::move(read.error()));
    }
    return pipeline::Input{std::move(*read)};
  };
  // This error survives only if format holds none of the enumerators, since the other cases return
  // or overwrite it.
  Result<pipeline::Input> input = fail(Error::invalid_input("unknown input format"));
  switch (format) {
    case args::InputFormat::Sparse:
      // The sparse reader judges its graph's vertex count itself.
      return as_input(io::matrices::read_sparse_matrix(path, pool, admit));
    case args::InputFormat::LowerDistance:
      input = as_input(io::matrices::read_lower_distance_matrix(path, pool));
      break;
    case args::InputFormat::PointCloud:
      input = as_input(io::points::read_point_cloud(path, pool));
      break;
  }
  // A reader's error takes precedence over the check. The sparse case has already returned, so
  // admit is not asked a second time here.
  if (input && admit) {
    if (auto admitted = admit(pipeline::vertex_count(*input)); !admitted) {
      return fail(std::move(admitted.error()));
    }
  }
  return input;
}

Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, pipeline::Run& run,
    const io::matrices::VertexCheck& admit) {
  auto input = read_input(path, format.value_or(infer_format(path)), run.pool(), admit);
  if (!input) {
    return fail(std::move(input.error()));
  }
  return pipeline::graph_at_threshold(run, std::move(*input));
}

// Builds a run from just the thread count and threshold, leaving the other parameters at their
// defaults, and hands over to the overload above.
Result<distances::SparseDistanceMatrix> read_proof_input(
    const std::string& path, std::optional<args::InputFormat> format, std::uint64_t threads,
    std::optional<double> threshold, const io::matrices::VertexCheck& admit) {
  core::model::RipsParameters parameters;
  parameters.threads = threads;
  parameters.threshold = threshold;
  pipeline::Run run(parameters);
  return read_proof_input(path, format, run, admit);
}

// Rows keep the file's order, and endpoints are not compared, so repeated pairs or equal endpoints
// pass through as written. An error in one row discards those gathered before it.
Result<std::vector<circular::model::CocycleRow>> read_circular_cocycle_bounded(
    const std::string& path, std::uint32_t modulus, std::uint64_t limit) {
  auto content = io::lines::read_text(path, limit, "circular cocycle", "cocycle");
  if (!content) {
    return fail(std::move(content.error()));
  }
  const std::string shown = files::display_name(path);
  std::vector<circular::model::CocycleRow> rows;
  auto status = io::lines::for_each_content_line(
      *content, [&](std::uint64_t line, std::string_view body) -> Result<void> {
        auto fields = cocycle_fields(body);
        // A fourth field is refused as well as a missing one, so nothing may trail the
        // coefficient.
        if (fields.size() != 3) {
          return fail(Error::invalid_input("{}:{}: expected u v coefficient", shown, line));
        }
        auto u = text::number::parse_u64(fields[0]);
        if (!u) {
          return fail(
              Error::invalid_input("{}:{}: invalid first endpoint: {}", shown, line, u.error()));
        }
        auto v = text::number::parse_u64(fields[1]);
        if (!v) {
          return fail(
              Error::invalid_input("{}:{}: invalid second endpoint: {}", shown, line, v.error()));
        }
        auto coefficient = text::number::parse_i64(fields[2]);
        if (!coefficient) {
          return fail(Error::invalid_input("{}:{}: invalid coefficient: {}", shown, line,
                                           coefficient.error()));
        }
        // The modulus must pass before residue reduces by it. As the check sits inside the row
        // callback, a row's syntax errors are reported first, and a file without rows never
        // reaches it.
        if (auto positive = circular::api::check_row_modulus(modulus); !positive) {
          return fail(std::move(positive.error()));
        }
        // With modulus 3, a coefficient of -1 is stored as 2.
        rows.push_back({*u, *v, circular::api::residue(*coefficient, modulus)});
        return {};
      });
  if (!status) {
    return fail(std::move(status.error()));
  }
  return rows;
}

Result<std::vector<kinetic::KineticEdge>> read_kinetic_edges(const std::string& path,
                                                             std::uint64_t limit) {
  auto rows = io::affine::read_affine_edges(path, limit);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  // An oversized count is turned into an error value here, before reserve asks for the memory; the
  // parsed rows are still held while the copy is made.
  if (auto room = core::memory::check_allocation(rows->size(), sizeof(kinetic::KineticEdge),
                                                 "affine trajectory");
      !room) {
    return fail(std::move(room.error()));
  }
  std::vector<kinetic::KineticEdge> edges;
  edges.reserve(rows->size());
  for (const auto& row : *rows) {
    edges.push_back({row.u, row.v, row.intercept, row.velocity});
  }
  return edges;
}

// The vertex is the phase's position in the span, counted from 0, so the order of phases matters;
// an empty span gives an empty text.
std::string phases_text(std::span<const double> phases) {
  std::string content;
  for (std::size_t vertex = 0; vertex < phases.size(); ++vertex) {
    content += fmt::format("{} {}\n", vertex, core::float_text::Shown{phases[vertex]});
  }
  return content;
}

// The whole text is built in memory before the write begins.
Result<void> write_phases(const std::string& path, std::span<const double> phases) {
  return write_via_temporary(path, phases_text(phases));
}

}  // namespace kyven::cli::input
