/*
 * Reads a trajectory file into rows: the text is loaded whole, then each line with content is
 * split into four fields and parsed. The first bad line ends the read with an error and no rows
 * are returned. Vertex order and repeated edges are not judged here.
 */
#include "io/affine.hpp"

#include <utility>

#include "core/memory.hpp"
#include "core/stop.hpp"
#include "io/lines.hpp"
#include "text/number.hpp"

namespace kyven::io::affine {

Result<std::vector<AffineEdgeRow>> read_affine_edges(const std::string& path, std::uint64_t limit) {
  auto content = lines::read_text(path, limit, "affine trajectory", "trajectory");
  if (!content) {
    return fail(std::move(content.error()));
  }
  // The rows grow with the file through the memory gate, which ends the
  // read with its error.
  return core::stop::guard([&]() -> Result<std::vector<AffineEdgeRow>> {
    std::vector<AffineEdgeRow> rows;
    auto status = lines::for_each_content_line(
        *content, [&rows](std::uint64_t line, std::string_view body) -> Result<void> {
          auto fields = lines::white_space_fields(body);
          // Comments are already gone at this point, so "0 1 2.5 # 3" counts as three fields and
          // is refused.
          if (fields.size() != 4) {
            return fail(Error::invalid_input(
                "trajectory line {} needs u, v, intercept, and velocity", line));
          }
          AffineEdgeRow row;
          // Each field is paired with the member it fills, so both vertices share one parse and
          // one error message.
          for (auto [field, target] :
               {std::pair{fields[0], &row.u}, std::pair{fields[1], &row.v}}) {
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
          // Room is requested before the push, so growth passes the memory gate first instead of
          // happening unannounced inside push_back.
          core::memory::make_room(rows, 1, "affine trajectory rows");
          rows.push_back(row);
          return {};
        });
    if (!status) {
      return fail(std::move(status.error()));
    }
    return rows;
  });
}

}  // namespace kyven::io::affine
