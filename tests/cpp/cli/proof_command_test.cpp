/*
 * Runs kyven prove and kyven index on small graphs and repeats the same work through the library,
 * then compares files byte for byte and summary lines count for count. CommandTest carries the
 * shared steps: write an input, run the command, read the same input as a graph. The failure
 * suites look at the directory afterwards, because what a refused run leaves behind matters as
 * much as its status. The two commands differ there: prove touches its output only once all
 * updates are read, while index publishes the snapshot and each record as it goes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/capture_sink.hpp"
#include "cli/input.hpp"
#include "index/proof/proof.hpp"
#include "index/stream/stream.hpp"
#include "program/proof/model.hpp"
#include "support/case_name.hpp"
#include "support/file_test.hpp"
#include "support/index_proofs.hpp"

// `kyven prove` and `kyven index`: the files are the library's for the
// graphs the reader gives, the summary lines count what the files hold, and
// every refusal comes before the files it would spoil.
namespace proof_command_test {

using kyven::cli::fixtures::RunResult;
using kyven::cli::fixtures::run_captured;
using kyven::distances::SparseDistanceMatrix;
using Bytes = std::vector<std::uint8_t>;

// Two cycles on a shared vertex with a pendant edge.
constexpr std::string_view cycles_text =
    "0 1 1\n1 2 2\n0 2 3\n2 3 1\n3 4 2\n4 5 3\n2 5 4\n5 6 1.5\n";
// The same edges, some weights moved and the order of the cycles' longest
// edges kept.
constexpr std::string_view moved_text =
    "0 1 1\n1 2 2.5\n0 2 3\n2 3 1\n3 4 2\n4 5 3.5\n2 5 4\n5 6 1.5\n";
// One vertex more: a new envelope.
constexpr std::string_view grown_text =
    "0 1 1\n1 2 2\n0 2 3\n2 3 1\n3 4 2\n4 5 3\n2 5 4\n5 6 1.5\n6 7 1\n";

// Base of both commands' suites, so that the words, the graph read and the placeholder rule are
// the same for prove and index.
class CommandTest : public kyven::testing_support::FileTest {
 protected:
  // Adds the program name in front; rows and tests give the words from the command on.
  RunResult run(std::vector<std::string> words) {
    words.insert(words.begin(), "kyven");
    return run_captured(std::move(words));
  }

  // Reads a sparse file the way the command is asked to, with no threshold. On failure it records
  // the error and returns an empty matrix, since ASSERT is not possible in a function that returns
  // a value; the comparison that follows then fails as well.
  SparseDistanceMatrix graph(const std::string& file) {
    auto read = kyven::cli::input::read_proof_input(file, kyven::cli::args::InputFormat::Sparse,
                                                    1, std::nullopt);
    // The streamed message is evaluated just when the check fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(read.has_value()) << read.error().display();
    return read ? std::move(*read) : SparseDistanceMatrix{};
  }

  // Turns the text into unsigned bytes, the element type the encoded proofs are compared in.
  Bytes bytes_of(const std::string& file) {
    const std::string text = read(file);
    return Bytes(text.begin(), text.end());
  }

  // {d} is the test's directory.
  std::vector<std::string> filled(const std::vector<std::string>& words) const {
    // Works on a copy of each word, so the parameter of a test row stays as it was. The 3 below is
    // the length of "{d}", and the loop handles several occurrences in one word.
    std::vector<std::string> result;
    for (std::string word : words) {
      for (std::size_t at; (at = word.find("{d}")) != std::string::npos;) {
        word.replace(at, 3, dir_.string());
      }
      result.push_back(std::move(word));
    }
    return result;
  }
};

// --- prove ---

class ProveTest : public CommandTest {};

// The thread count must not show in the file: each of 0, 1 and 8 is compared with the same library
// build, which is given no thread count at all.
TEST_F(ProveTest, WritesTheLibraryProofAndItsCounts) {
  const std::string a = write("a.txt", std::string(cycles_text));
  const std::string b = write("b.txt", std::string(moved_text));
  const std::string c = write("c.txt", std::string(grown_text));
  for (const char* threads : {"0", "1", "8"}) {
    SCOPED_TRACE(threads);
    // A name per thread count, so a run that wrote nothing cannot be covered by the file of the
    // run before.
    const std::string output = path(fmt::format("p{}.kpf", threads));
    // The order of the words is input, output, then the updates; b and c come after the output
    // path.
    auto result = run({"prove", a, output, b, c, "--format", "sparse", "--threads", threads});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    // Updates are listed in command-line order. The proof is a chain of snapshots, so b and c
    // swapped here would describe another sequence.
    const std::vector<SparseDistanceMatrix> updates{graph(b), graph(c)};
    auto proof = kyven::program::proof::ProofArtifact::build(
        graph(a), updates, kyven::core::model::RipsParameters{},
        kyven::certificate::standard_limits);
    ASSERT_TRUE(proof.has_value()) << proof.error().display();
    auto expected = proof->encode();
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(bytes_of(output), *expected);
    const auto summary = proof->summary();
    // The starting graph counts as a snapshot too: 1 + 2 updates = 3, the number written out in
    // the line below.
    EXPECT_EQ(summary.snapshots, 3u);
    EXPECT_EQ(result.out,
              fmt::format("wrote 3 snapshots through {} unique reduction nodes; {} references "
                          "reused\n",
                          summary.nodes, summary.references_reused));
  }
}

// Without updates: one snapshot, the word not singularised.
TEST_F(ProveTest, NoUpdateIsOneSnapshot) {
  // With no update the count is 1 + 0, and the line still says "snapshots".
  const std::string a = write("a.txt", std::string(cycles_text));
  auto result = run({"prove", a, path("p.kpf"), "--format", "sparse"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("wrote 1 snapshots through ")) << result.out;
}

// Each dense update is cut at its own enclosing radius: the same cloud
// twice is the same state twice.
TEST_F(ProveTest, DenseUpdatesAreCutAtTheirOwnRadius) {
  // A unit square and one of side 2, whose enclosing radii are their diagonals, about 1.41 and
  // 2.83. Were the large square cut at the small one's radius, its sides of length 2 would be
  // lost, and the bytes would differ from those built below.
  const std::string small = write("s.pts", "0 0\n1 0\n1 1\n0 1\n");
  const std::string large = write("l.pts", "0 0\n2 0\n2 2\n0 2\n");
  auto result = run({"prove", small, path("p.kpf"), large, small});
  ASSERT_EQ(result.status, 0) << result.err;
  // Reads without format or threshold, as the command above is given neither, so each file is cut
  // by its own distances.
  auto cut = [](const std::string& file) {
    auto read = kyven::cli::input::read_proof_input(file, std::nullopt, 1, std::nullopt);
    EXPECT_TRUE(read.has_value());
    return *read;
  };
  const std::vector<SparseDistanceMatrix> updates{cut(large), cut(small)};
  auto proof = kyven::program::proof::ProofArtifact::build(
      cut(small), updates, kyven::core::model::RipsParameters{},
      kyven::certificate::standard_limits);
  ASSERT_TRUE(proof.has_value()) << proof.error().display();
  EXPECT_EQ(bytes_of(path("p.kpf")), *proof->encode());
}

// Used by the failure suites of both commands. A row fills either line, for an exact message, or
// prefix, for a message whose end is left open.
struct FailureCase {
  const char* name;
  std::vector<std::string> words;
  // Empty: any single "kyven: " line that begins with prefix.
  std::string line;
  // Looked at just when line is empty. If it is empty too, any message passes, as for the usage
  // errors, where the status is the real check.
  std::string prefix;
  // 1 when the data or a file is refused, 2 when the command line itself is.
  int status;
};

// The graphs a.txt and b.txt and an existing OUTPUT out.bin, whose content
// must survive.
class ProveFailureTest : public CommandTest, public testing::WithParamInterface<FailureCase> {};

// Each row starts from the same three files, and the directory must hold exactly these afterwards.
TEST_P(ProveFailureTest, LeavesTheOutputAsItWas) {
  write("a.txt", std::string(cycles_text));
  write("b.txt", std::string(moved_text));
  // Known content in the output place: a command that opened or truncated the file before failing
  // would lose "old".
  write("out.bin", "old");
  auto result = run(filled(GetParam().words));
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.out, "");
  if (!GetParam().line.empty()) {
    // The helper takes a list, so the single line is wrapped in one and taken out again at index
    // 0.
    EXPECT_EQ(result.err, filled({GetParam().line})[0]);
  } else {
    EXPECT_TRUE(result.err.starts_with(GetParam().prefix)) << result.err;
    // One line is demanded of run-time failures only; a usage error may print several.
    if (GetParam().status == 1) {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  }
  EXPECT_EQ(read(path("out.bin")), "old");
  // Compares the whole directory, so a temporary file left behind fails the test as well as a
  // changed output does.
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "out.bin"}));
}

// In MissingThirdUpdate two readable updates come before the missing one, so the output must wait
// until the whole list is read. ModulusFour parses as a number but 4 is not a prime, and the
// refusal comes from the proof with status 1. ModulusAbove32Bits is 4294967296 = 2^32, one more
// than 32 bits can hold, and is stopped as usage with status 2. The rows where the output is also
// an input protect that input from being overwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProveFailureTest,
    testing::Values(
        FailureCase{"MissingThirdUpdate",
                    {"prove", "{d}/a.txt", "{d}/out.bin", "{d}/b.txt", "{d}/b.txt",
                     "{d}/none.txt", "--format", "sparse"},
                    "kyven: io error: {d}/none.txt: No such file or directory (os error 2)\n",
                    "",
                    1},
        FailureCase{"ModulusFour",
                    {"prove", "{d}/a.txt", "{d}/out.bin", "--format", "sparse", "--modulus", "4"},
                    "",
                    "kyven: invalid input: unified proof: ",
                    1},
        FailureCase{"OutputIsInput",
                    {"prove", "{d}/a.txt", "{d}/a.txt", "--format", "sparse"}, "", "", 2},
        FailureCase{"OutputIsAnUpdate",
                    {"prove", "{d}/a.txt", "{d}/out.bin", "{d}/b.txt", "{d}/out.bin"}, "", "", 2},
        FailureCase{"NoOutput", {"prove", "{d}/a.txt"}, "", "", 2},
        FailureCase{"ThreadsTwice",
                    {"prove", "{d}/a.txt", "{d}/out.bin", "--threads", "1", "--threads", "2"},
                    "", "", 2},
        FailureCase{"ModulusAbove32Bits",
                    {"prove", "{d}/a.txt", "{d}/out.bin", "--modulus", "4294967296"}, "", "", 2}),
    kyven::testing_support::CaseName());

// --- index ---

kyven::index::IndexOptions command_options() {
  // The settings the command is expected to use when its words name none. The byte comparison
  // depends on them: if a default of the command changes, this function has to change with it.
  return {.separator_width = 4,
          .separator_search_limit = 100000,
          .leaf_vertices = 4,
          .interface_policy = kyven::index::InterfacePolicy::Relative};
}

class IndexTest : public CommandTest {};

// The snapshot and each record are what a stream run in C++ writes; the
// records read back as a delta for the moved weights and a checkpoint for
// the grown graph, and the line adds up what they hold.
TEST_F(IndexTest, FilesAgreeWithAStreamAndTheLineCountsThem) {
  const std::string a = write("a.txt", std::string(cycles_text));
  const std::string b = write("b.txt", std::string(moved_text));
  const std::string c = write("c.txt", std::string(grown_text));
  namespace library = kyven::index;
  // The library side of the comparison, run once; both thread counts below are held against this
  // one result.
  auto compiled = library::PersistenceIndex::compile(
      graph(a), kyven::core::model::RipsParameters{}, command_options(),
      kyven::certificate::standard_limits);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // Has to be taken before the index is moved into the stream below; after the move the compiled
  // value must not be read.
  auto snapshot = library::proof::IndexSnapshotProof::from_index(*compiled);
  ASSERT_TRUE(snapshot.has_value());
  // Counted from the starting snapshot, before any update, as the summary line speaks of the
  // initial checkpoint.
  const std::uint64_t interfaces = library::proof::proof_summary(snapshot->nodes, 0).nodes;
  library::stream::IndexStream stream(std::move(*compiled));
  std::vector<Bytes> records;
  std::uint64_t changed = 0;
  std::uint64_t edge_changes = 0;
  // The stream carries its state from step to step, so the order must be that of the command's
  // --update options.
  for (const std::string& update : {b, c}) {
    auto step = stream.apply_graph(graph(update), false);
    ASSERT_TRUE(step.has_value()) << step.error().display();
    // A step yields one of two records. A delta adds its nodes and its edge changes; a full
    // checkpoint adds all its nodes to the changed interfaces and nothing to the edge changes.
    if (const auto* delta = std::get_if<library::proof::IndexDeltaProof>(&step->proof.value)) {
      changed += delta->nodes.size();
      edge_changes += delta->changes.size();
    } else {
      changed += std::get<library::proof::IndexSnapshotProof>(step->proof.value).nodes.size();
    }
    // Kept as encoded bytes in step order: records[0] belongs to b, records[1] to c.
    records.push_back(*step->proof.encode());
  }
  // The 2 records and 1 envelope checkpoint are written as plain numbers, since they follow from
  // the inputs: b keeps the vertices, c adds one.
  const std::string expected_line = fmt::format(
      "wrote one initial checkpoint through dimension 1 with {} interfaces and 2 records with {} "
      "changed interfaces, {} edge changes, and 1 envelope checkpoints\n",
      interfaces, changed, edge_changes);

  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    // Three output names per thread count, so the second round cannot be satisfied by files of the
    // first.
    const std::string s = path(fmt::format("s{}.kip", threads));
    const std::string rb = path(fmt::format("b{}.rec", threads));
    const std::string rc = path(fmt::format("c{}.rec", threads));
    // The pairs interleaved the other way round give the same lists.
    auto result = run({"index", a, s, "--record", rb, "--update", b, "--update", c, "--record",
                       rc, "--format", "sparse", "--threads", threads});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The line is the same for both thread counts, as are the three files.
    EXPECT_EQ(result.out, expected_line);
    EXPECT_EQ(bytes_of(s), *snapshot->encode());
    EXPECT_EQ(bytes_of(rb), records[0]);
    EXPECT_EQ(bytes_of(rc), records[1]);

    namespace proofs = kyven::testing_support::index_proofs;
    proofs::ReadProof first;
    proofs::ReadProof second;
    // Reads the files back through the test's own reader helper, so the record kinds are checked
    // in the written bytes and not just in the stream's objects.
    ASSERT_TRUE(proofs::read_proof(bytes_of(rb), first));
    ASSERT_TRUE(proofs::read_proof(bytes_of(rc), second));
    EXPECT_TRUE(first.delta);
    // The total over both records equals the first record's count, because the checkpoint adds
    // none.
    EXPECT_EQ(first.changes.size(), edge_changes);
    // Keeps the equality above from holding as 0 = 0. The moved text does change weights: edge 1-2
    // goes from 2 to 2.5 and edge 4-5 from 3 to 3.5.
    EXPECT_GT(edge_changes, 0u);
    EXPECT_FALSE(second.delta);
    // The grown graph has vertices 0 to 7, so 8, against 7 in the starting graph.
    EXPECT_EQ(second.vertex_count, 8u);
  }
}

TEST_F(IndexTest, WithoutUpdatesOnlyTheSnapshot) {
  const std::string a = write("a.txt", std::string(cycles_text));
  // Both passes write to the same s.kip, so the second also shows that an existing snapshot may be
  // replaced.
  for (bool materialize : {false, true}) {
    std::vector<std::string> words{"index", a, path("s.kip"), "--format", "sparse"};
    if (materialize) {
      words.push_back("--materialize-interfaces");
    }
    auto result = run(words);
    ASSERT_EQ(result.status, 0) << result.err;
    // Only the two ends of the line are compared; the number of interfaces between them is left
    // open.
    EXPECT_TRUE(result.out.starts_with("wrote one initial checkpoint through dimension 1 with "))
        << result.out;
    EXPECT_TRUE(result.out.ends_with(" interfaces and 0 records with 0 changed interfaces, 0 "
                                     "edge changes, and 0 envelope checkpoints\n"))
        << result.out;
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "s.kip"}));
  }
}

// A failing update leaves the snapshot and the records before it.
TEST_F(IndexTest, AFailingUpdateKeepsWhatWasPublished) {
  const std::string a = write("a.txt", std::string(cycles_text));
  const std::string b = write("b.txt", std::string(moved_text));
  // The first update with its record is good and the second names a missing file. By then s.kip
  // and 1.rec are written, and 2.rec must not appear.
  auto result = run({"index", a, path("s.kip"), "--update", b, "--record", path("1.rec"),
                     "--update", path("none.txt"), "--record", path("2.rec"), "--format",
                     "sparse"});
  EXPECT_EQ(result.status, 1);
  // The summary line belongs to a complete run, so nothing is printed although files were
  // published.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, fmt::format("kyven: io error: {}: No such file or directory (os error 2)\n",
                                    path("none.txt")));
  EXPECT_EQ(names(), (std::vector<std::string>{"1.rec", "a.txt", "b.txt", "s.kip"}));
}

// Takes the same row type as the prove failures but starts without any output file, so the check
// is that none appears.
class IndexFailureTest : public CommandTest, public testing::WithParamInterface<FailureCase> {};

// Nothing is written: a.txt and b.txt stay alone.
TEST_P(IndexFailureTest, WritesNothing) {
  write("a.txt", std::string(cycles_text));
  write("b.txt", std::string(moved_text));
  auto result = run(filled(GetParam().words));
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.out, "");
  if (!GetParam().line.empty()) {
    // Compared as it stands, without filling: a row of this suite cannot use {d} in its line,
    // though it can in its words.
    EXPECT_EQ(result.err, GetParam().line);
  } else {
    EXPECT_TRUE(result.err.starts_with(GetParam().prefix)) << result.err;
  }
  // Also covers the snapshot: s.kip would be in this list if it had been written before the
  // refusal.
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A wrong number of records is status 1 with a message, while a path used twice is status 2.
// TwoRecordsOneFile has two updates and two records, so the counts agree and the shared record
// path is what is refused. The limits are checked at their nearest bad value: leaf vertices 1
// where 2 is the least, search limit 0 where it must be positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexFailureTest,
    testing::Values(
        // The pairing is judged before the missing input is read.
        FailureCase{"TwoUpdatesOneRecord",
                    {"index", "{d}/none.txt", "{d}/s.kip", "--update", "{d}/b.txt", "--update",
                     "{d}/b.txt", "--record", "{d}/r.rec"},
                    "kyven: invalid input: --update occurs 2 times but --record occurs 1 times\n",
                    "",
                    1},
        FailureCase{"LeafVerticesOne",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--format", "sparse", "--leaf-vertices",
                     "1"},
                    "kyven: invalid input: index leaf_vertices must be at least 2\n",
                    "",
                    1},
        FailureCase{"SearchLimitZero",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--format", "sparse",
                     "--separator-search-limit", "0"},
                    "kyven: invalid input: index separator_search_limit must be positive\n",
                    "",
                    1},
        FailureCase{"ModulusFour",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--format", "sparse", "--modulus", "4"},
                    "",
                    "kyven: ",
                    1},
        FailureCase{"SnapshotIsInput", {"index", "{d}/a.txt", "{d}/a.txt"}, "", "", 2},
        FailureCase{"RecordIsAnUpdate",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--update", "{d}/b.txt", "--record",
                     "{d}/b.txt"},
                    "", "", 2},
        FailureCase{"RecordIsTheSnapshot",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--update", "{d}/b.txt", "--record",
                     "{d}/s.kip"},
                    "", "", 2},
        FailureCase{"TwoRecordsOneFile",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--update", "{d}/b.txt", "--update",
                     "{d}/b.txt", "--record", "{d}/r.rec", "--record", "{d}/r.rec"},
                    "", "", 2},
        FailureCase{"DimTwice", {"index", "{d}/a.txt", "{d}/s.kip", "--dim", "1", "--dim", "1"},
                    "", "", 2},
        FailureCase{"SwitchTwice",
                    {"index", "{d}/a.txt", "{d}/s.kip", "--materialize-interfaces",
                     "--materialize-interfaces"},
                    "", "", 2},
        FailureCase{"NegativeModulus", {"index", "{d}/a.txt", "{d}/s.kip", "--modulus=-1"}, "",
                    "", 2},
        FailureCase{"NoSnapshot", {"index", "{d}/a.txt"}, "", "", 2}),
    kyven::testing_support::CaseName());

// Checks the closing hint of each help text, which tells the user how to check the files the
// command wrote.
TEST(ProofHelpTest, ShowsTheAfterHelp) {
  for (auto [command, shown] :
       {std::pair{"prove", "Check the result with: kyven-check PROOF"},
        std::pair{"index", "Check the stream with: kyven-check SNAPSHOT [RECORD ...]"}}) {
    auto result = run_captured({"kyven", command, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
  }
}

}  // namespace proof_command_test
