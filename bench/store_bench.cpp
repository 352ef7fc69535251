// The durable interface store: what its own work (hashing, puts, progress
// records, flushes) adds to the certificate work of the folds, and what put
// and get cost beside the plain steps they are made of.
//
//   bench_store_bench [--repeat N] [--directory PATH]
//
// Input: eight copies of o3_1024.pts' graph at 1.4 (dimension 1) glued
// along their first 16 vertices, each copy's certificate a shard protecting
// those 16. Timed: a fresh commit, a resume after fold 4 (stopped there on
// request), a reuse of the finished manifest, and, for the ratio, the same
// decodes, compositions and encodes run in memory without the store. The
// file calls are timed through the store's file-operations table. Then put
// and get of 100 MB beside hashing, writing and flushing (or reading and
// hashing) the same bytes alone, and the disk's flush latency. The store
// lives in --directory (default: a new directory under /tmp). Last,
// `kyven merge-interfaces` of the eight shards on a fresh store through the
// command's dispatch beside its reads, store calls and publishing timed
// alone (at most 1.1).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bytes/digest.hpp"
#include "cli/dispatch.hpp"
#include "discard.hpp"
#include "core/cancel.hpp"
#include "distributed/compose.hpp"
#include "distributed/store.hpp"
#include "files/descriptor.hpp"
#include "files/whole_file.hpp"
#include "io/points.hpp"
#include "measure.hpp"
#include "pipeline/pipeline.hpp"
#include "relative_interface/model.hpp"

namespace {

using namespace kyven;
using distributed::ArtifactId;
using distributed::DurableInterfaceStore;
using relative_interface::RelativeInterfaceCertificate;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Keeps a result the compiler could otherwise drop.
template <class T>
void keep(const T& value) {
  // The empty assembly emits no instruction. Passing the address with a memory clobber makes the
  // compiler assume the value is read here, so the work that produced it has to be finished.
  asm volatile("" : : "g"(&value) : "memory");
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Time spent inside the file calls of the store, and a hook run before
// each (the resume's stop).
struct FileTime {
  // Failed calls are added to both totals too, since nothing looks at the result before counting.
  double seconds = 0.0;
  std::uint64_t calls = 0;
  std::function<void(const char* op, const char* path)> before;
};
// The lambdas in the operations table capture nothing, so they reach the totals and the hook
// through this global. Assigning {} to it zeroes the totals and also drops the hook. There is no
// lock, so the file calls it measures must come from one thread at a time.
FileTime file_time;

// Wraps one system call: the hook runs first and outside the timed span, then the call is made,
// added to the totals and its result handed back unchanged.
template <class Call>
auto timed(const char* op, const char* path, Call call) {
  if (file_time.before) file_time.before(op, path);
  const auto start = Clock::now();
  auto result = call();
  file_time.seconds += since(start);
  ++file_time.calls;
  return result;
}

// The table is a function-local static, so the reference stays valid for the stores that are built
// on it. Its entries forward to the system operations with the same arguments.
const files::FileOperations& timed_operations() {
  static const files::FileOperations table{
      .open = [](const char* p, int f, mode_t m) {
        return timed("open", p, [&] { return files::system_operations().open(p, f, m); });
      },
      .write = [](int d, const void* b, std::size_t n) {
        return timed("write", "", [&] { return files::system_operations().write(d, b, n); });
      },
      .flush = [](int d) {
        return timed("flush", "", [&] { return files::system_operations().flush(d); });
      },
      .rename = [](const char* a, const char* b) {
        // The path reported is the destination, not the source. The resume's hook depends on this
        // when it looks for names ending in .work.
        return timed("rename", b, [&] { return files::system_operations().rename(a, b); });
      },
      .unlink = [](const char* p) {
        return timed("unlink", p, [&] { return files::system_operations().unlink(p); });
      },
      .mkdir = [](const char* p, mode_t m) {
        return timed("mkdir", p, [&] { return files::system_operations().mkdir(p, m); });
      },
      .metadata = [](const char* p, struct stat* s) {
        return timed("metadata", p, [&] { return files::system_operations().metadata(p, s); });
      },
      .flush_directory = [](const char* p) {
        return timed("flush_directory", p,
                     [&] { return files::system_operations().flush_directory(p); });
      },
  };
  return table;
}

// Hashes the objects one after another on the calling thread; the time covers all of them
// together.
double hash_seconds(const std::vector<const Bytes*>& objects) {
  const auto start = Clock::now();
  for (const Bytes* object : objects) keep(bytes::sha256(*object));
  return since(start);
}

// The encoded certificates in copy order, and the labels 0 to 15 that the copies have in common.
struct Shards {
  std::vector<Bytes> encoded;
  std::vector<std::uint64_t> separator;
};

// Eight copies of one graph sharing its first 16 vertices; copy k's other
// vertices are renamed past the copies before it.
Shards make_shards(const certificate::CertificateLimits& limits) {
  constexpr std::uint64_t shared = 16;
  constexpr std::uint64_t copies = 8;
  core::model::RipsParameters parameters;
  parameters.threshold = 1.4;
  parameters.max_dim = 1;
  parameters.threads = 1;
  pipeline::Run run(parameters);
  auto points = bench::value(
      io::points::read_point_cloud(std::string(KYVEN_DATA_DIR) + "/o3_1024.pts", run.pool()),
      "points");
  const auto graph = bench::value(pipeline::neighbourhood_graph(run, points), "graph").matrix;
  const std::uint64_t n = graph.n;
  Shards shards;
  for (std::uint64_t v = 0; v < shared; ++v) shards.separator.push_back(v);
  // Reading the points and building the graph come before this, so the printed build time covers
  // the eight certificates and their encoding.
  const auto start = Clock::now();
  for (std::uint64_t copy = 0; copy < copies; ++copy) {
    std::vector<std::uint64_t> labels(n);
    // Copy k takes the labels k * n + 16 to (k + 1) * n - 1 for its own vertices, so copies meet
    // nowhere but in the first 16. With n = 1024, vertex 16 of copy 2 becomes 16 + 2048 = 2064,
    // while vertex 15 stays 15 in all copies.
    for (std::uint64_t v = 0; v < n; ++v) labels[v] = v < shared ? v : v + copy * n;
    auto certificate = bench::value(RelativeInterfaceCertificate::build_labeled(
                                        graph, labels, parameters, shards.separator, limits),
                                    "shard");
    shards.encoded.push_back(bench::value(certificate.encode(limits), "shard bytes"));
  }
  std::uint64_t total = 0;
  for (const Bytes& shard : shards.encoded) total += shard.size();
  std::printf("8 shards of o3_1024 t1.4 d1 (%lu vertices, %lu edges each), 16 shared: %.1f MB in "
              "all, built in %.2f s\n",
              static_cast<unsigned long>(n), static_cast<unsigned long>(graph.edges().size()),
              total / 1e6, since(start));
  return shards;
}

// The commit's certificate work without the store: every shard decoded,
// folded, protected anew and encoded, as the commit does.
double certificate_work(const Shards& shards, const certificate::CertificateLimits& limits) {
  // An empty separator for the last composition, which leaves no vertex protected. For eight
  // shards the whole run makes eight decodes, seven pair folds, one final composition and nine
  // encodes.
  std::vector<std::uint64_t> none;
  const auto start = Clock::now();
  auto accumulated =
      bench::value(distributed::compose::decode_certificate(shards.encoded[0], limits), "decode");
  keep(bench::value(distributed::compose::encode_certificate(accumulated, limits), "encode"));
  for (std::size_t i = 1; i < shards.encoded.size(); ++i) {
    auto shard =
        bench::value(distributed::compose::decode_certificate(shards.encoded[i], limits), "decode");
    // Both certificates are moved into the pair, so accumulated holds nothing usable until the
    // fold's result is assigned to it just below.
    std::vector<RelativeInterfaceCertificate> pair{std::move(accumulated), std::move(shard)};
    // The folds keep the shared vertices protected because the shards still to come are glued
    // along them. Dropping them here would leave the next fold nothing to glue on.
    accumulated = bench::value(
        distributed::compose::compose_certificates(pair, shards.separator, limits), "fold");
    keep(
        bench::value(distributed::compose::encode_certificate(accumulated, limits), "encode"));
  }
  // The single accumulated certificate is passed as a span of length one, so the same composition
  // call serves to change what is protected.
  auto result = bench::value(distributed::compose::compose_certificates({&accumulated, 1}, none,
                                                                       limits),
                             "protect");
  keep(bench::value(distributed::compose::encode_certificate(result, limits), "encode"));
  return since(start);
}

// Prints one row per commit. The files and calls arguments come from the timed table, the rest
// from the commit's own counters; sizes are in units of a million bytes.
void show_commit(const char* what, double seconds, const distributed::DistributedInterfaceCommit& c,
                 double files, std::uint64_t calls) {
  std::printf("  %-10s %8.3f s  file calls %4lu in %.3f s  shards read %lu  reused %lu  computed "
              "%lu  read %.1f MB  written %.1f MB  peak %.1f MB\n",
              what, seconds, static_cast<unsigned long>(calls), files,
              static_cast<unsigned long>(c.shards_read), static_cast<unsigned long>(c.reused_folds),
              static_cast<unsigned long>(c.computed_folds), c.bytes_read / 1e6,
              c.bytes_written / 1e6, c.peak_bytes / 1e6);
  std::fflush(stdout);
}

void commit_jobs(const std::string& directory, int repeat,
                 const certificate::CertificateLimits& limits) {
  const Shards shards = make_shards(limits);
  std::vector<double> work;
  for (int k = 0; k < repeat; ++k) work.push_back(certificate_work(shards, limits));
  std::sort(work.begin(), work.end());
  // The median, or the upper of the two middle values when the count is even: of four runs, the
  // third smallest. It needs at least one run, which main guarantees for repeat.
  const double folds = work[work.size() / 2];
  std::printf("  certificate work alone (decode, fold, encode): %.3f s\n", folds);
  const std::vector<std::uint64_t> none;

  for (int k = 0; k < repeat; ++k) {
    const std::string root = fmt::format("{}/commit{}", directory, k);
    // Preparing goes through the default operations, and the store is then opened again with the
    // timed table, so the file calls of preparation stay out of the totals.
    bench::value(DurableInterfaceStore::prepare(root), "prepare");
    const DurableInterfaceStore store(root, timed_operations());
    file_time = {};
    auto start = Clock::now();
    auto fresh = bench::value(store.commit(shards.encoded, shards.separator, none, limits), "fresh");
    const double fresh_seconds = since(start);
    show_commit("fresh", fresh_seconds, fresh, file_time.seconds, file_time.calls);
    std::vector<const Bytes*> hashed;
    for (const Bytes& shard : shards.encoded) hashed.push_back(&shard);
    const double hashing = hash_seconds(hashed);
    // The difference of a single commit and the median of the work alone. With 2.0 s of work and a
    // commit of 2.1 s it shows 0.1 s and 5 %; noise can make it negative.
    std::printf("  store's own work: %.3f s beyond the certificate work (%.1f %% of it); file calls "
                "%.3f s, hashing the shards %.3f s\n",
                fresh_seconds - folds, 100.0 * (fresh_seconds - folds) / folds, file_time.seconds,
                hashing);

    // Stopped as the progress after fold 4 (position 5) is published.
    const std::string resumed_root = fmt::format("{}/resume{}", directory, k);
    // A root of its own, because the first root already holds a finished commit of the same shards
    // and would have nothing left to resume.
    bench::value(DurableInterfaceStore::prepare(resumed_root), "prepare");
    const DurableInterfaceStore resumed_store(resumed_root, timed_operations());
    core::cancel::Token token;
    int published = 0;
    // The reset has to come before the hook is set, as it would erase the hook otherwise.
    file_time = {};
    file_time.before = [&](const char* op, const char* path) {
      // The counter goes up just for renames onto a .work name, since && stops at the first failed
      // test. On the fifth the token is requested before the rename runs; the hook does not
      // prevent that rename, so the progress record is still published.
      if (std::strcmp(op, "rename") == 0 && std::string_view(path).ends_with(".work") &&
          ++published == 5) {
        token.request();
      }
    };
    {
      // The block ends the scope before the resume starts, so the token, by then already
      // requested, does not cancel the second commit.
      core::cancel::Scope scope(&token);
      // A commit that succeeds here would leave a finished manifest, and the resume row would then
      // measure a reuse, so the benchmark gives up.
      if (resumed_store.commit(shards.encoded, shards.separator, none, limits)) {
        std::printf("the commit to be resumed was not stopped\n");
        std::exit(1);
      }
    }
    // Besides zeroing the totals, this removes the hook, which refers to the local token and
    // counter of this round and must not outlive them.
    file_time = {};
    start = Clock::now();
    auto resumed =
        bench::value(resumed_store.commit(shards.encoded, shards.separator, none, limits), "resume");
    show_commit("resume", since(start), resumed, file_time.seconds, file_time.calls);

    file_time = {};
    start = Clock::now();
    // Runs on the store of the fresh commit, with the same shards and separators, so its manifest
    // is already there.
    auto reused = bench::value(store.commit(shards.encoded, shards.separator, none, limits), "reuse");
    show_commit("reuse", since(start), reused, file_time.seconds, file_time.calls);
  }
}

// put and get of 100 MB beside the steps they are made of, timed alone.
void object_jobs(const std::string& directory, int repeat) {
  Bytes object(100'000'000);
  std::mt19937_64 random(7);
  // The size is a multiple of 8, so the 12.5 million words fill it completely; with another size
  // the last few bytes would stay zero. The fixed seed gives the same bytes in each run.
  for (std::size_t i = 0; i + 8 <= object.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(object.data() + i, &word, 8);
  }
  std::vector<double> puts, gets, alone_put, alone_get;
  for (int k = 0; k < repeat; ++k) {
    // A new root per round, so that no put meets the object an earlier round has stored.
    const std::string root = fmt::format("{}/objects{}", directory, k);
    const DurableInterfaceStore store = bench::value(DurableInterfaceStore::prepare(root), "prepare");
    auto start = Clock::now();
    const ArtifactId id = bench::value(store.put(object), "put").id;
    puts.push_back(since(start));

    // Hashing, one write and a flush of the same bytes.
    const std::string plain = fmt::format("{}/plain{}", directory, k);
    start = Clock::now();
    keep(bytes::sha256(object));
    {
      // The descriptor's lifetime ends inside the timed span, before the clock is read.
      files::Descriptor file(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      bench::value(files::write_all(file.get(), object), "write");
      bench::value(files::sync_all(file.get()), "sync");
    }
    alone_put.push_back(since(start));

    // Both reads follow writes of the same bytes in this round, so the page cache may serve either
    // of them; the ratio says more than the absolute times.
    start = Clock::now();
    keep(bench::value(store.get(id, object.size()), "get"));
    gets.push_back(since(start));
    start = Clock::now();
    {
      auto read = bench::value(files::read_bounded_artifact(plain, object.size(), "plain"), "read");
      keep(bytes::sha256(read));
    }
    alone_get.push_back(since(start));
  }
  // Takes its vector by value, so sorting leaves the caller's order alone. The ratios printed
  // below are ratios of medians, not medians of the per-round ratios.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("100 MB object: put %.3f s, hash + write + flush alone %.3f s (ratio %.2f); get %.3f "
              "s, read + hash alone %.3f s (ratio %.2f)\n",
              median(puts), median(alone_put), median(puts) / median(alone_put), median(gets),
              median(alone_get), median(gets) / median(alone_get));
}

// The disk's flush latency: a 4 KiB write and fsync, and a directory fsync.
void flush_latency(const std::string& directory) {
  const std::string file = directory + "/latency";
  std::vector<double> files_flush, directories;
  const Bytes page(4096, 1);
  for (int k = 0; k < 20; ++k) {
    // Truncating sets the file back to length zero each round, so the flush has a new page and a
    // new length to write out.
    files::Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    bench::value(files::write_all(out.get(), page), "write");
    // The clock starts after the write, so the flush alone is timed.
    auto start = Clock::now();
    bench::value(files::sync_all(out.get()), "sync");
    files_flush.push_back(since(start));
    start = Clock::now();
    bench::value(files::sync_directory(files::system_operations(), directory), "directory");
    directories.push_back(since(start));
  }
  // Index 10 of 20 sorted values is the upper of the two middle ones. The factor 1e3 turns seconds
  // into milliseconds: 0.0005 s prints as 0.50 ms.
  std::sort(files_flush.begin(), files_flush.end());
  std::sort(directories.begin(), directories.end());
  std::printf("flush latency (median of 20): 4 KiB file %.2f ms, directory %.2f ms\n",
              1e3 * files_flush[10], 1e3 * directories[10]);
}

void command_job(const std::string& directory, int repeat,
                 const certificate::CertificateLimits& limits) {
  const Shards shards = make_shards(limits);
  // Word 2 is the store's root, filled in anew for each round; words 3 and 4 are the manifest and
  // the result to be written. The shard paths start at word 5 and the separator flags follow them,
  // an order that the steps below rely on.
  std::vector<std::string> words{"kyven", "merge-interfaces", "", directory + "/m.kdm",
                                 directory + "/r.kri"};
  for (std::size_t k = 0; k < shards.encoded.size(); ++k) {
    const std::string path = fmt::format("{}/shard{}.kri", directory, k);
    bench::value(files::write_via_temporary(path, shards.encoded[k]), "write");
    words.push_back(path);
  }
  for (std::uint64_t v : shards.separator) {
    words.insert(words.end(), {"--separator", std::to_string(v)});
  }
  std::printf("command kyven merge-interfaces of 8 shards on a fresh store\n");
  // Shared by both measurements and raised at each use, so every call of a step gets an unused
  // root however often measure runs it. A root used twice would let the second run reuse the first
  // one's manifest.
  int round = 0;
  const auto command = bench::measure(repeat, [&] {
    words[2] = fmt::format("{}/command{}", directory, round++);
    bench::Discard sink;
    if (const int status = cli::dispatch::run(words, sink); status != 0) {
      std::printf("kyven merge-interfaces exited with %d\n", status);
      std::exit(1);
    }
  });
  bench::show("command", command);
  const std::vector<std::uint64_t> none;
  const auto steps = bench::measure(repeat, [&] {
    // Preparing the store is inside the timed step, as the command is also given a root that does
    // not exist yet.
    const auto store = bench::value(
        DurableInterfaceStore::prepare(fmt::format("{}/steps{}", directory, round++)), "prepare");
    std::vector<ArtifactId> ids;
    // Picks the shard paths out of the command's own words: from word 5 up to the first that
    // starts with two dashes, here words 5 to 12.
    for (std::size_t k = 5; k < words.size() && !words[k].starts_with("--"); ++k) {
      const auto bytes = bench::value(
          files::read_bounded_artifact(words[k], limits.max_bytes, "interface shard"), "read");
      ids.push_back(bench::value(store.put(bytes), "put").id);
    }
    distributed::CommitCounters counters;
    // The shards are put one by one above and the commit receives just their ids, so the shard
    // count is filled in here by the caller.
    counters.shards = ids.size();
    const auto commit = bench::value(
        store.commit_stored_inner(ids, shards.separator, none, limits, counters), "commit");
    bench::value(files::write_via_temporary(directory + "/m.kdm", commit.manifest.encode()),
                 "publish");
    bench::value(files::write_via_temporary(directory + "/r.kri",
                                            bench::value(commit.certificate.encode(limits),
                                                         "encode")),
                 "publish");
  });
  // Above 1 the command costs more than its steps: 1.05 s against 1.00 s prints 1.050.
  bench::show("steps by hand", steps,
              fmt::format("command / steps {:.3f}", command.seconds / steps.seconds));
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 1;
  std::string directory;
  // Arguments are taken in pairs. A last flag without a value is ignored, and so is a pair with an
  // unknown flag.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi gives 0 for text that is not a number, and the lower bound of 1 keeps the medians from
    // indexing an empty vector.
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--directory") == 0) directory = argv[i + 1];
  }
  bool made = false;
  if (directory.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyven-store-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable, and it holds the real
    // path only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    directory = pattern;
    made = true;
  }
  const certificate::CertificateLimits limits;
  flush_latency(directory);
  commit_jobs(directory, repeat, limits);
  object_jobs(directory, repeat);
  // At least three rounds even when repeat is 1, since the result is a ratio of two measured
  // times.
  command_job(directory, std::max(repeat, 3), limits);
  // A directory given on the command line is kept with its stores. Fresh commits are fresh only if
  // it holds no roots from an earlier run.
  if (made) std::filesystem::remove_all(directory);
  return 0;
}
