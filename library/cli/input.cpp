#include "cli/input.hpp"

#include <utility>

#include <fmt/format.h>

#include "text/number.hpp"
#include "text/utf8.hpp"
#include "files/path.hpp"
#include "core/float_text.hpp"

namespace kyven::cli::input {

namespace {

// Calls visit(line number, content) for each line with content left once its
// comment ("#" on) and surrounding Unicode white space are gone. Lines end at
// "\n" with an optional "\r" before it, and every physical line counts.
template <class Visit>
Result<void> for_each_content_line(std::string_view text, Visit&& visit) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    line = text::utf8::trim(line.substr(0, line.find('#')));
    if (line.empty()) {
      continue;
    }
    if (auto status = visit(number, line); !status) {
      return status;
    }
  }
  return {};
}

// The text of a file read under the limit, which must be UTF-8.
Result<std::string> read_text(const std::string& path, std::uint64_t limit,
                              std::string_view label, std::string_view utf8_message) {
  auto bytes = read_bounded_artifact(path, limit, label);
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  std::string text(bytes->begin(), bytes->end());
  if (auto fault = text::utf8::first_fault(text)) {
    return fail(Error::invalid_input("{} is not UTF-8: {}", utf8_message, fault->description()));
  }
  return text;
}

std::vector<std::string_view> unicode_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  const char* const end = line.data() + line.size();
  for (std::size_t position = 0; position < line.size();) {
    std::size_t here = position;
    text::utf8::Decoded c = text::utf8::decode(line.data() + here, end);
    const bool space = c.valid && text::utf8::is_white_space(c.code_point);
    position += c.length;
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) {
    fields.push_back(line.substr(start));
  }
  return fields;
}

bool is_cocycle_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',';
}

std::vector<std::string_view> cocycle_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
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

Result<distances::SparseDistanceMatrix> read_proof_input(const std::string& path,
                                                         std::optional<args::InputFormat> format,
                                                         pipeline::Run& run) {
  return read_input(path, format.value_or(infer_format(path)), run.pool(),
                    [&](auto&& input) -> Result<distances::SparseDistanceMatrix> {
                      using Read = std::decay_t<decltype(input)>;
                      if constexpr (std::is_same_v<Read, distances::SparseDistanceMatrix>) {
                        return std::move(input);
                      } else {
                        return pipeline::thresholded_graph(run, input);
                      }
                    });
}

Result<distances::SparseDistanceMatrix> read_proof_input(const std::string& path,
                                                         std::optional<args::InputFormat> format,
                                                         std::uint64_t threads,
                                                         std::optional<double> threshold) {
  core::model::RipsParameters parameters;
  parameters.threads = threads;
  parameters.threshold = threshold;
  pipeline::Run run(parameters);
  return read_proof_input(path, format, run);
}

Result<std::vector<AffineEdgeRow>> read_kinetic_edges(const std::string& path,
                                                      std::uint64_t limit) {
  auto content = read_text(path, limit, "affine trajectory", "trajectory");
  if (!content) {
    return fail(std::move(content.error()));
  }
  std::vector<AffineEdgeRow> rows;
  auto status = for_each_content_line(
      *content, [&rows](std::uint64_t line, std::string_view body) -> Result<void> {
        auto fields = unicode_fields(body);
        if (fields.size() != 4) {
          return fail(Error::invalid_input(
              "trajectory line {} needs u, v, intercept, and velocity", line));
        }
        AffineEdgeRow row;
        for (auto [field, target] : {std::pair{fields[0], &row.u}, std::pair{fields[1], &row.v}}) {
          auto vertex = text::number::parse_u64(field);
          if (!vertex) {
            return fail(Error::invalid_input("trajectory line {} has an invalid vertex: {}", line,
                                             vertex.error()));
          }
          *target = *vertex;
        }
        for (auto [field, target] :
             {std::pair{fields[2], &row.intercept}, std::pair{fields[3], &row.velocity}}) {
          auto coefficient = text::number::parse_f64(field);
          if (!coefficient) {
            return fail(Error::invalid_input("trajectory line {} has an invalid coefficient: {}",
                                             line, coefficient.error()));
          }
          *target = *coefficient;
        }
        rows.push_back(row);
        return {};
      });
  if (!status) {
    return fail(std::move(status.error()));
  }
  return rows;
}

Result<std::vector<CocycleRow>> read_circular_cocycle_bounded(const std::string& path,
                                                              std::uint32_t modulus,
                                                              std::uint64_t limit) {
  auto content = read_text(path, limit, "circular cocycle", "cocycle");
  if (!content) {
    return fail(std::move(content.error()));
  }
  const std::string shown = files::display_name(path);
  std::vector<CocycleRow> rows;
  auto status = for_each_content_line(
      *content, [&](std::uint64_t line, std::string_view body) -> Result<void> {
        auto fields = cocycle_fields(body);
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
        if (modulus == 0) {
          return fail(Error::invalid_input("circular modulus must be positive"));
        }
        const auto m = static_cast<std::int64_t>(modulus);
        std::int64_t residue = *coefficient % m;
        if (residue < 0) {
          residue += m;
        }
        rows.push_back({*u, *v, static_cast<std::uint32_t>(residue)});
        return {};
      });
  if (!status) {
    return fail(std::move(status.error()));
  }
  return rows;
}

Result<void> write_phases(const std::string& path, std::span<const double> phases) {
  std::string content;
  for (std::size_t vertex = 0; vertex < phases.size(); ++vertex) {
    content += fmt::format("{} {}\n", vertex, core::float_text::Shown{phases[vertex]});
  }
  return write_via_temporary(path, content);
}

}  // namespace kyven::cli::input
