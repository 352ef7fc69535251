/*
 * Parses lower-triangular distance lists and "i j d" triplet files into matrices. Both kinds take
 * the same path: the file arrives in windows, each window is cut into chunks of lines that are
 * parsed separately, and the chunk results are appended to a sink. Once the whole file is read,
 * the sink's contents go to the matrix builder. Line numbers travel with the text, so an error
 * found inside a chunk still names its line in the file.
 */
#include "io/matrices.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "io/window.hpp"
#include "core/memory.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"

namespace kyven::io::matrices {

using distances::Triplet;

namespace {

// The one index that cannot be used: the vertex count is the highest index plus one, and for this
// value the sum would wrap to 0.
constexpr std::uint64_t no_vertex = std::numeric_limits<std::uint64_t>::max();

// The whole file through one sink: its window step with the display name.
template <class Sink>
Result<void> read_into(Sink& sink, const std::string& path) {
  const std::string name = window::display_name(path);
  const std::uint64_t threads = sink.chunks.pool->threads();
  return window::for_each_window(path, threads, [&](std::uint64_t line, std::string_view text) {
    return sink.window(name, line, text);
  });
}

// Digits, digits, number, each ended by separators or the line's end: the
// shape of nearly every line, read in one pass. Anything else (and every
// error) is left to the token-by-token path, which gives the same triplets.
std::optional<Triplet> fast_triplet(const char* p, const char* end) {
  p = scanner::skip_separators(p, end);
  text::number::Scan<std::uint64_t> i = text::number::scan_u64(p, end);
  // A separator must follow the digits, so "12x 3 4" is not taken as index 12. Reaching the end
  // here means that fields are missing, and the slow path then words the error.
  if (i.stop == nullptr || i.stop == end || scanner::separator_length(i.stop, end) == 0) {
    return std::nullopt;
  }
  p = scanner::skip_separators(i.stop, end);
  text::number::Scan<std::uint64_t> j = text::number::scan_u64(p, end);
  if (j.stop == nullptr || j.stop == end || scanner::separator_length(j.stop, end) == 0) {
    return std::nullopt;
  }
  p = scanner::skip_separators(j.stop, end);
  text::number::Scan<double> d = text::number::scan_f64(p, end);
  // The last number may touch the end of the line, but nothing except separators may follow it, so
  // a fourth field goes to the slow path to be counted. An index equal to no_vertex goes there as
  // well, to be refused with a message.
  if (d.stop == nullptr || scanner::skip_separators(d.stop, end) != end ||
      i.value == no_vertex || j.value == no_vertex) {
    return std::nullopt;
  }
  return Triplet{i.value, j.value, d.value};
}

// Decides every line the fast path declines, and is the only place where a triplet line gets its
// error. It may still succeed, so a declined line is not yet a bad one.
Result<Triplet> slow_triplet(std::string_view name, std::uint64_t number, std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  std::string_view tokens[3];
  std::uint64_t count = 0;
  for (std::string_view token = scanner::next_token(p, end); !token.empty();
       token = scanner::next_token(p, end)) {
    // Counting goes on past the third token so that the message can give the real number: "1 2 3 4
    // 5" is reported as 5 fields, though only three are kept.
    if (count < 3) {
      tokens[count] = token;
    }
    ++count;
  }
  if (count != 3) {
    return fail(Error::invalid_input("{}:{}: expected 'i j d', got {} fields", name, number, count));
  }
  std::uint64_t index[2];
  for (int k = 0; k < 2; ++k) {
    auto parsed = text::number::parse_u64(tokens[k]);
    if (!parsed) {
      return fail(Error::invalid_input("{}:{}: not a vertex index: {}", name, number,
                                       text::quoted(tokens[k])));
    }
    index[k] = *parsed;
  }
  auto d = text::number::parse_f64(tokens[2]);
  if (!d) {
    return fail(scanner::not_a_number(name, number, tokens[2]));
  }
  if (index[0] == no_vertex || index[1] == no_vertex) {
    return fail(Error::invalid_input("{}:{}: vertex index out of range", name, number));
  }
  return Triplet{index[0], index[1], *d};
}

}  // namespace

Result<std::vector<double>> parse_condensed_chunk(std::string_view name, std::string_view text,
                                                  std::uint64_t first_line) {
  std::vector<double> values;
  // This is only a starting capacity of one value per 12 bytes, so 1200 bytes reserve room for
  // 100. Denser text makes the vector grow as usual.
  values.reserve(text.size() / 12);
  std::optional<Error> error;
  scanner::for_each_line(text, first_line, [&](std::string_view line, std::uint64_t number) {
    if (scanner::is_skipped(line)) {
      return true;
    }
    // Numbers ahead of the bad token may already be in the vector. That does not matter, because
    // an error returns without it.
    if (std::string_view bad = scanner::append_numbers(line, values); !bad.empty()) {
      error = scanner::not_a_number(name, number, bad);
      return false;
    }
    return true;
  });
  if (error) {
    return fail(std::move(*error));
  }
  return values;
}

Result<std::uint64_t> CondensedSink::window(std::string_view name, std::uint64_t first_line,
                                            std::string_view text) {
  auto mapped = scanner::map_line_chunks(
      text, first_line, chunks, [name](std::string_view chunk, std::uint64_t line) {
        return parse_condensed_chunk(name, chunk, line);
      });
  // A distance's place in the condensed list decides which pair it belongs to, so the chunks must
  // be appended in the order of the results. The first failed chunk in that order supplies the
  // error.
  for (auto& chunk : mapped.results) {
    if (!chunk) {
      return fail(std::move(chunk.error()));
    }
    values.append(std::move(*chunk));
  }
  return mapped.newlines;
}

Result<TripletChunk> parse_triplet_chunk(std::string_view name, std::string_view text,
                                         std::uint64_t first_line) {
  TripletChunk chunk;
  chunk.triplets.reserve(text.size() / 24);
  std::optional<Error> error;
  scanner::for_each_line(text, first_line, [&](std::string_view line, std::uint64_t number) {
    if (scanner::is_skipped(line)) {
      return true;
    }
    // The fast path gives no reason when it declines, so the same line is parsed again from its
    // start by the slow path.
    std::optional<Triplet> triplet = fast_triplet(line.data(), line.data() + line.size());
    if (!triplet) {
      auto slow = slow_triplet(name, number, line);
      if (!slow) {
        error = std::move(slow.error());
        return false;
      }
      triplet = *slow;
    }
    // Neither index is 2^64 - 1 here, so neither + 1 wraps.
    chunk.vertex_count = std::max({chunk.vertex_count, triplet->i + 1, triplet->j + 1});
    // This comes after the count is raised, so each stored triplet has both its indices below the
    // chunk's vertex_count.
    chunk.triplets.push_back(*triplet);
    return true;
  });
  if (error) {
    return fail(std::move(*error));
  }
  return chunk;
}

Result<std::uint64_t> TripletSink::window(std::string_view name, std::uint64_t first_line,
                                          std::string_view text) {
  auto mapped = scanner::map_line_chunks(
      text, first_line, chunks, [name](std::string_view chunk, std::uint64_t line) {
        return parse_triplet_chunk(name, chunk, line);
      });
  for (auto& chunk : mapped.results) {
    if (!chunk) {
      return fail(std::move(chunk.error()));
    }
    // The sink keeps the maximum over all chunks and windows. If one chunk holds "0 4 1.5" and
    // another "2 3 0.7", their counts are 5 and 4 and the file has 5 vertices.
    vertex_count = std::max(vertex_count, chunk->vertex_count);
    triplets.append(std::move(chunk->triplets));
  }
  return mapped.newlines;
}

Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string& path,
                                                             core::pool::CallPool& pool) {
  CondensedSink sink(pool);
  if (auto read = read_into(sink, path); !read) {
    return fail(std::move(read.error()));
  }
  // Joining the pieces can be refused too, so this result is checked separately from that of the
  // read.
  auto values = sink.values.take(sink.chunks, "distance list");
  if (!values) {
    return fail(std::move(values.error()));
  }
  return distances::DistanceMatrix::from_condensed(std::move(*values));
}

Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string& path,
                                                           core::pool::CallPool& pool,
                                                           const VertexCheck& admit) {
  TripletSink sink(pool);
  if (auto read = read_into(sink, path); !read) {
    return fail(std::move(read.error()));
  }
  // The highest index is known only after the whole file is read, so the caller's check cannot run
  // earlier. An empty check counts as consent. A refusal is not returned here but handed to the
  // builder along with the triplets.
  const Result<void> admitted = admit ? admit(sink.vertex_count) : Result<void>{};
  // The builder only reads the triplets, so they need not be a vector: one
  // array written in parallel.
  std::span<const Triplet> triplets;
  // Declared outside the branch because triplets may be a view into it and must stay valid until
  // the builder returns.
  std::unique_ptr<Triplet[]> storage;
  // When the sink holds a single vector it is viewed in place, which saves a second array of the
  // same size.
  if (const std::vector<Triplet>* only = sink.triplets.single()) {
    triplets = *only;
  } else {
    const std::uint64_t count = sink.triplets.size();
    // The size is checked before the array is requested, so a list that is too large ends in an
    // error result and not in a failed allocation.
    if (auto checked = core::memory::check_allocation(count, sizeof(Triplet), "triplet list");
        !checked) {
      return fail(std::move(checked.error()));
    }
    // The elements are left without a value at first, since move_to fills the array right after.
    storage = std::make_unique_for_overwrite<Triplet[]>(count);
    sink.triplets.move_to(storage.get(), sink.chunks);
    triplets = {storage.get(), count};
  }
  // The vertex count comes from the file: the builder checks it against its
  // limit and the machine's memory before it allocates anything per vertex,
  // and builds nothing by it when the caller refuses it.
  return distances::SparseDistanceMatrix::from_judged_triplets(admitted, sink.vertex_count,
                                                               triplets, pool.try_get());
}

Result<distances::DistanceMatrix> read_lower_distance_matrix(const std::string& path,
                                                             std::uint64_t threads) {
  // The pool belongs to this call and outlives the sink inside the other overload, which works
  // through it.
  core::pool::CallPool pool(threads);
  return read_lower_distance_matrix(path, pool);
}

Result<distances::SparseDistanceMatrix> read_sparse_matrix(const std::string& path,
                                                           std::uint64_t threads,
                                                           const VertexCheck& admit) {
  // As above, the pool is made for one call; admit is passed on as it is.
  core::pool::CallPool pool(threads);
  return read_sparse_matrix(path, pool, admit);
}

}  // namespace kyven::io::matrices
