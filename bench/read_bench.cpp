// Reading speed of the text readers: a triplet file (about 8 million
// triplets) and a point file of about 200 MB each, read at 1 and 8 threads,
// each run in a child process so that its peak memory is its own. The graph
// builder alone (from_triplets on the parsed triplets) is timed too.
//
// Usage: bench_read_bench [directory]   (default /tmp; files are kept for reuse)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "io/matrices.hpp"
#include "io/points.hpp"
#include "io/window.hpp"

namespace {

// A lower bound rather than an exact size: generate works in blocks of just over 1 MiB and stops
// after the block that reaches it, so a new file ends up at 191 blocks, about 200.3 MB.
constexpr std::uint64_t target_bytes = 200'000'000;

// Gives 0 when stat fails, so generate sees a missing file as one still to be written.
std::uint64_t file_size(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Writes lines from make_line until the file holds target_bytes.
void generate(const std::string& path, const std::function<void(std::string&)>& make_line) {
  // Size alone decides on reuse. A shorter file is truncated and written from the start, while
  // changed line contents take effect only after the old file is deleted.
  if (file_size(path) >= target_bytes) {
    return;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    fmt::print(stderr, "cannot write {}\n", path);
    std::exit(1);
  }
  std::string block;
  std::uint64_t written = 0;
  while (written < target_bytes) {
    block.clear();
    // Tests the size rather than counting calls, because make_line may append nothing, as the
    // triplet generator does for a self-pair.
    while (block.size() < (1u << 20)) {
      make_line(block);
    }
    std::fwrite(block.data(), 1, block.size(), out);
    written += block.size();
  }
  std::fclose(out);
}

void generate_triplets(const std::string& path) {
  // The fixed seed makes a regenerated file repeat the same sequence of pairs, so runs stay
  // comparable.
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::uint64_t> vertex(0, 999'999);
  generate(path, [&](std::string& block) {
    std::uint64_t i = vertex(random);
    std::uint64_t j = vertex(random);
    if (i == j) {
      return;
    }
    // A pair listed twice gets the same distance.
    std::uint64_t key = std::min(i, j) * 1'000'003 + std::max(i, j);
    // The key is the same for both orders of a pair: (2, 5) and (5, 2) both give 2 * 1000003 + 5 =
    // 2000011, hence 0.2000011. Keys stay near 1e12, far below 64-bit overflow, and the remainder
    // keeps distances between 0 and just over 100.
    double d = static_cast<double>(key % 1'000'000'007) / 1e7;
    fmt::format_to(std::back_inserter(block), "{} {} {}\n", i, j, d);
  });
}

void generate_points(const std::string& path) {
  std::mt19937_64 random(2);
  std::normal_distribution<double> coordinate(0.0, 10.0);
  generate(path, [&](std::string& block) {
    fmt::format_to(std::back_inserter(block), "{} {} {}\n", coordinate(random),
                   coordinate(random), coordinate(random));
  });
}

// Set by a step that times only part of its work.
double step_seconds = -1.0;

// Crosses the pipe as raw bytes, so it must stay trivially copyable: a string or pointer member
// would mean nothing in the parent.
struct Measure {
  double seconds;
  long peak_kib;
  std::uint64_t items;
  bool ok;
};

// Runs work in a child; work returns the number of items read, or 0 on error.
Measure measure(const std::function<std::uint64_t()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) {
    std::exit(1);
  }
  // The child works on its own copy of memory, so a step_seconds set there vanishes with it and
  // the next measurement starts again from -1.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t items = work();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (step_seconds >= 0.0) {
      seconds = step_seconds;
    }
    // The peak covers the child's whole life, including work that step_seconds leaves out of the
    // time.
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    Measure result{seconds, usage.ru_maxrss, items, items != 0};
    (void)!::write(channel[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(channel[1]);
  Measure result{};
  // A child that dies before writing closes the last write end, so read returns 0 instead of
  // blocking and the run is reported as failed.
  if (::read(channel[0], &result, sizeof result) != sizeof result) {
    result.ok = false;
  }
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

void report(const char* what, std::uint64_t threads, std::uint64_t bytes, const Measure& m) {
  if (!m.ok) {
    fmt::print("{:<28} threads {}: failed\n", what, threads);
    return;
  }
  // Rates use decimal megabytes and the peak binary ones: 200 MB in 0.5 s prints 400.0 MB/s, and
  // 2048 KiB prints 2.0 MiB.
  fmt::print("{:<28} threads {}: {:7.3f} s {:8.1f} MB/s  peak {:7.1f} MiB  ({} items)\n", what,
             threads, m.seconds, static_cast<double>(bytes) / 1e6 / m.seconds,
             static_cast<double>(m.peak_kib) / 1024.0, m.items);
  std::fflush(stdout);
}

// Returns 1 or 0 as a success flag, not a count; the parsed items stay in the sink.
template <class Sink>
std::uint64_t parse_only(Sink& sink, const std::string& path, std::uint64_t threads) {
  auto read = kyven::io::window::for_each_window(
      path, threads, [&](std::uint64_t line, std::string_view text) {
        return sink.window(path, line, text);
      });
  if (!read) {
    fmt::print(stderr, "{}\n", read.error().display());
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string triplets = dir + "/kyven_bench_triplets.txt";
  const std::string points = dir + "/kyven_bench_points.txt";
  generate_triplets(triplets);
  generate_points(points);
  const std::uint64_t triplet_bytes = file_size(triplets);
  const std::uint64_t point_bytes = file_size(points);
  fmt::print("triplets: {} ({:.1f} MB), points: {} ({:.1f} MB)\n", triplets,
             static_cast<double>(triplet_bytes) / 1e6, points,
             static_cast<double>(point_bytes) / 1e6);

  for (std::uint64_t threads : {1, 8}) {
    report("parse triplets (sink)", threads, triplet_bytes, measure([&] {
             // Built inside the child because fork carries over only the calling thread; threads
             // started in the parent would not exist here.
             kyven::core::pool::CallPool pool(threads);
             kyven::io::matrices::TripletSink sink(pool);
             return parse_only(sink, triplets, threads) * sink.triplets.size();
           }));
    report("read_sparse_matrix", threads, triplet_bytes, measure([&]() -> std::uint64_t {
             auto matrix = kyven::io::matrices::read_sparse_matrix(triplets, threads);
             if (!matrix) {
               fmt::print(stderr, "{}\n", matrix.error().display());
               return 0;
             }
             return matrix->edge_count();
           }));
    report("from_triplets (parsed)", threads, triplet_bytes, measure([&]() -> std::uint64_t {
             kyven::core::pool::CallPool pool(threads);
             kyven::io::matrices::TripletSink sink(pool);
             if (parse_only(sink, triplets, threads) == 0) {
               return 0;
             }
             std::vector<kyven::distances::Triplet> list(sink.triplets.size());
             // Gathering the list happens before the clock starts, so only from_triplets is timed.
             sink.triplets.move_to(list.data(), sink.chunks);
             auto start = std::chrono::steady_clock::now();
             auto matrix = kyven::distances::SparseDistanceMatrix::from_triplets(
                 sink.vertex_count, list, pool.try_get());
             // Replaces the child's overall time, which would include the parse. The MB/s shown is
             // therefore text file bytes over builder time.
             step_seconds =
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
             if (!matrix) {
               fmt::print(stderr, "{}\n", matrix.error().display());
               return 0;
             }
             return list.size();
           }));
    report("read_point_cloud", threads, point_bytes, measure([&]() -> std::uint64_t {
             auto read = kyven::io::points::read_point_cloud(points, threads);
             if (!read) {
               fmt::print(stderr, "{}\n", read.error().display());
               return 0;
             }
             return read->size();
           }));
  }
  return 0;
}
