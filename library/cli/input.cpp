#include "cli/input.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "text/convert.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"
#include "distances/dense.hpp"
#include "distances/point_cloud.hpp"
#include "io/matrices.hpp"
#include "io/points.hpp"
#include "files/os_error.hpp"
#include "core/checked.hpp"
#include "core/float_text.hpp"
#include "core/memory.hpp"

namespace kyven::cli::input {

namespace {

using files::os_error_text;

// Closes its descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value_ >= 0) {
      ::close(value_);
    }
  }
  int get() const { return value_; }

 private:
  int value_;
};

constexpr std::string_view nul_in_path = "file name contained an unexpected NUL byte";

// Bytes read in the first step of a bounded read; the buffer doubles from
// there, so a small file costs a small buffer.
constexpr std::uint64_t first_read = 65536;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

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

Result<void> write_whole(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::io(os_error_text(errno)));
    }
    if (written == 0) {
      return fail(Error::io("failed to write whole buffer"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Data and metadata to stable storage; where the platform has a stronger
// full-flush request than fsync, that request.
Result<void> sync_whole(int descriptor) {
#ifdef F_FULLFSYNC
  if (::fcntl(descriptor, F_FULLFSYNC) == 0) {
    return {};
  }
#endif
  while (::fsync(descriptor) != 0) {
    if (errno != EINTR) {
      return fail(Error::io(os_error_text(errno)));
    }
  }
  return {};
}

int system_rename(const char* from, const char* to) { return ::rename(from, to); }

}  // namespace

args::InputFormat infer_format(std::string_view path) {
  auto name = text::file_name(path);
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

Result<std::vector<std::uint8_t>> read_bounded_artifact(const std::string& path,
                                                         std::uint64_t limit,
                                                         std::string_view label) {
  const std::string shown = text::utf8::lossy(path);
  if (has_nul(path)) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, nul_in_path));
  }
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail(Error::io("cannot open {} {}: {}", label, shown, os_error_text(errno)));
  }
  const std::uint64_t most = core::checked::saturating_add(limit, 1);
  std::vector<std::uint8_t> bytes;
  std::uint64_t used = 0;
  while (used < most) {
    if (used == bytes.size()) {
      std::uint64_t grown = std::min(most, std::max(first_read, 2 * used));
      if (auto checked = core::memory::check_allocation(grown, 1, label); !checked) {
        return fail(std::move(checked.error()));
      }
      bytes.resize(grown);
    }
    ssize_t count = ::read(file.get(), bytes.data() + used, bytes.size() - used);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(Error::io("cannot read {} {}: {}", label, shown, os_error_text(errno)));
    }
    if (count == 0) {
      break;
    }
    used += static_cast<std::uint64_t>(count);
  }
  if (used > limit) {
    return fail(Error::invalid_input("{} has {} bytes, above the limit {}", label, used, limit));
  }
  bytes.resize(used);
  return bytes;
}

namespace detail {

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                 RenameFunction rename) {
  const std::string shown = text::utf8::lossy(path);
  auto name = text::file_name(path);
  if (!name) {
    return fail(Error::invalid_input("output path {} has no file name", shown));
  }
  if (has_nul(path)) {
    return fail(Error::io("cannot create output file {}: {}", shown, nul_in_path));
  }
  const std::string directory = text::parent_directory(path);
  const std::string separator = directory.ends_with('/') ? "" : "/";
  const auto process = static_cast<long>(::getpid());

  std::string temporary;
  int created = -1;
  for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
    temporary = fmt::format("{}{}.{}.{}.{}.tmp", directory, separator, text::utf8::lossy(*name),
                            process, attempt);
    created = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno != EEXIST) {
      return fail(Error::io("cannot create output file {}: {}", shown, os_error_text(errno)));
    }
  }
  if (created < 0) {
    return fail(Error::io("cannot create a temporary file for output {}", shown));
  }
  // Closed last, after the rename or the clean-up.
  Descriptor file(created);

  auto published = write_whole(file.get(), bytes);
  if (published) {
    published = sync_whole(file.get());
  }
  // A failed rename leaves whatever the output path held in place: removing
  // an existing file to retry would lose it whenever the second attempt fails
  // too, and on POSIX a rename that cannot replace a file cannot be helped by
  // deleting it first.
  if (published && rename(temporary.c_str(), path.c_str()) != 0) {
    published = fail(Error::io(os_error_text(errno)));
  }
  if (!published) {
    ::unlink(temporary.c_str());
    return fail(Error::io("cannot write output file {}: {}", shown, published.error().message()));
  }
  return {};
}

}  // namespace detail

Result<void> write_via_temporary(const std::string& path, std::span<const std::uint8_t> bytes) {
  return detail::write_via_temporary(path, bytes, &system_rename);
}

Result<void> write_via_temporary(const std::string& path, std::string_view bytes) {
  return write_via_temporary(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<distances::SparseDistanceMatrix> read_proof_input(const std::string& path,
                                                         std::optional<args::InputFormat> format,
                                                         std::uint64_t threads,
                                                         std::optional<double> threshold) {
  if (threads == 0) {
    threads = 1;
  }
  switch (format.value_or(infer_format(path))) {
    case args::InputFormat::PointCloud: {
      auto points = io::points::read_point_cloud(path, threads);
      if (!points) {
        return fail(std::move(points.error()));
      }
      if (threshold) {
        auto graph = distances::PointCloudGraph::build(
            *points, {*threshold, threads, distances::PointCloudStrategy::Auto});
        if (!graph) {
          return fail(std::move(graph.error()));
        }
        return std::move(graph->matrix);
      }
      auto matrix = distances::DistanceMatrix::from_points(*points);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      return matrix->to_sparse_at(matrix->enclosing_radius());
    }
    case args::InputFormat::LowerDistance: {
      auto matrix = io::matrices::read_lower_distance_matrix(path, threads);
      if (!matrix) {
        return fail(std::move(matrix.error()));
      }
      return matrix->to_sparse_at(threshold.value_or(matrix->enclosing_radius()));
    }
    case args::InputFormat::Sparse:
      return io::matrices::read_sparse_matrix(path, threads);
  }
  return fail(Error::invalid_input("unknown input format"));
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
  const std::string shown = text::utf8::lossy(path);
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
