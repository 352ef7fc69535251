// The publication of the class record document: the file and its line on
// standard error, and nothing at all when the publication fails.

#include "cli/class_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classes/fixtures.hpp"
#include "classes/record.hpp"
#include "cli/capture_sink.hpp"
#include "support/file_test.hpp"

namespace {

namespace class_record = kyven::cli::class_record;
using kyven::classes_test::explained_spaces;
using kyven::cli::fixtures::CaptureSink;

using WriteTest = kyven::testing_support::FileTest;

// The document goes out with the run's other files, once the run has
// succeeded, and is said so then.
TEST_F(WriteTest, PublishesTheDocumentAndSaysSo) {
  const auto spaces = explained_spaces();
  CaptureSink sink;
  const std::string file = path("classes.json");
  ASSERT_TRUE(class_record::write_representatives(file, spaces, sink));
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(sink.err_text.empty());
  ASSERT_TRUE(sink.publish());
  EXPECT_EQ(read(file), kyven::classes::record::encode(kyven::classes::record::document(spaces)));
  EXPECT_EQ(sink.err_text, fmt::format("H1 representatives: wrote 3 classes to {}\n", file));
  EXPECT_TRUE(sink.out_writes.empty());

  CaptureSink none;
  const std::string odd = path("line\nbreak.json");
  ASSERT_TRUE(class_record::write_representatives(odd, {}, none));
  ASSERT_TRUE(none.publish());
  EXPECT_EQ(none.err_text,
            fmt::format("H1 representatives: wrote 0 classes to {}\n", path("line\\nbreak.json")));
}

TEST_F(WriteTest, FailedPublishLeavesNothingAndPrintsNothing) {
  CaptureSink sink;
  const std::string file = path("missing/classes.json");
  ASSERT_TRUE(class_record::write_representatives(file, explained_spaces(), sink));
  auto written = sink.publish();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().display().starts_with(
      fmt::format("io error: cannot create output file {}", file)))
      << written.error().display();
  EXPECT_TRUE(sink.err_text.empty());
  EXPECT_EQ(names(), std::vector<std::string>{});
  // An existing document keeps its content when the new one cannot replace it.
  write("kept.json", "old");
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  ASSERT_TRUE(class_record::write_representatives(path("kept.json"), {}, sink));
  written = sink.publish();
  ::chmod(dir_.c_str(), 0700);
  if (::geteuid() != 0) {
    ASSERT_FALSE(written);
    EXPECT_EQ(read(path("kept.json")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"kept.json"});
  }
}

}  // namespace
