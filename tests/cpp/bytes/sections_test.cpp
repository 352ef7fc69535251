#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/contract.hpp"
#include "bytes/sections.hpp"
#include "bytes/writer.hpp"
#include "core/model.hpp"
#include "core/stop.hpp"

// Named, so that its sample format meets no other test's in one unity batch.
namespace sections_test {
namespace {

using kyven::core::model::Error;
using kyven::core::model::ErrorKind;
using kyven::core::model::FamilyError;

namespace bytes = kyven::bytes;
namespace stop = kyven::core::stop;

using Bytes = std::vector<std::uint8_t>;

struct SampleTag {
  static constexpr std::string_view prefix = "sample artifact: ";
};
using SampleError = FamilyError<SampleTag>;

constexpr bytes::Envelope sample_envelope{bytes::magic("KYVENSMP"), 1};
constexpr bytes::ReaderWording sample_wording{.truncated = "sample is truncated"};

// The envelope, a count of at most four values, the values, a tag 0 or 1.
Bytes sample(std::uint64_t count, std::uint8_t tag) {
  bytes::ByteWriter writer;
  writer.envelope(sample_envelope).u64(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    writer.u64(k + 10);
  }
  writer.u8(tag);
  return std::move(writer).take();
}

struct Sample {
  std::vector<std::uint64_t> values;
  // The sections that ran to their end: a failed check must end the reading
  // where it stands.
  int sections_read = 0;
};

// The layout read with Failure as the family's error; sections_read counts
// in the caller, so a failure still shows how far the reading went.
template <class Failure>
std::expected<Sample, Failure> read(const Bytes& input, int& sections_read) {
  return bytes::read_sections<Failure>([&] {
    bytes::Sections<Failure> in(input, sample_wording);
    Sample sample;
    in.envelope(sample_envelope);
    ++sections_read;
    const std::uint64_t count = in.count("value count", 4);
    in.reserve(sample.values, count, 8, "sample values");
    for (std::uint64_t k = 0; k < count; ++k) {
      sample.values.push_back(in.u64());
    }
    ++sections_read;
    if (in.u8() > 1) {
      in.fail("unknown sample tag");
    }
    ++sections_read;
    in.finish();
    sample.sections_read = sections_read;
    return sample;
  });
}

struct Refusal {
  std::string name;
  Bytes input;
  std::string message;
  int sections_read;
};

class SectionsRefusal : public testing::TestWithParam<Refusal> {};

Bytes cut(Bytes input, std::size_t length) {
  input.resize(length);
  return input;
}

Bytes with_trailing(Bytes input) {
  input.push_back(0);
  return input;
}

// A reader failure in the family's wording, a count over its limit, the
// family's own check, the end of input: each ends the reading in its section.
const Refusal refusals[] = {
    {"magic_cut", cut(sample(1, 0), 4), "sample is truncated", 0},
    {"count_over_limit", sample(5, 0), "value count 5 exceeds the decoder limit 4", 1},
    {"value_cut", cut(sample(2, 0), 11 + 8 + 12), "sample is truncated", 1},
    {"unknown_tag", sample(2, 2), "unknown sample tag", 2},
    {"trailing_byte", with_trailing(sample(2, 1)), "1 trailing bytes after the envelope", 3},
};

TEST_P(SectionsRefusal, FamilyErrorEndsTheReadingWhereItStands) {
  int sections_read = 0;
  auto decoded = read<SampleError>(GetParam().input, sections_read);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, GetParam().message);
  EXPECT_EQ(sections_read, GetParam().sections_read);
}

TEST_P(SectionsRefusal, LibraryErrorIsInvalidInputWithTheSameMessage) {
  int sections_read = 0;
  auto decoded = read<Error>(GetParam().input, sections_read);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), Error::invalid_input(GetParam().message));
  EXPECT_EQ(sections_read, GetParam().sections_read);
}

INSTANTIATE_TEST_SUITE_P(Layout, SectionsRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

TEST(SectionsTest, ReadsEverySectionOfGoodInput) {
  int sections_read = 0;
  auto decoded = read<SampleError>(sample(3, 1), sections_read);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->values, (std::vector<std::uint64_t>{10, 11, 12}));
  EXPECT_EQ(decoded->sections_read, 3);
}

// The memory gate's refusal keeps its kind in a family that reports through
// the library error, and its display text in a family with its own error.
TEST(SectionsTest, MemoryGateRefusalBecomesTheFamilysError) {
  const Bytes input = sample(0, 0);
  const auto huge = [&]<class Failure>(Failure*) {
    return bytes::read_sections<Failure>([&] {
      bytes::Sections<Failure> in(input);
      in.admit(UINT64_MAX / 2, 2, "sample values");
      return 0;
    });
  };
  auto library = huge(static_cast<Error*>(nullptr));
  ASSERT_FALSE(library.has_value());
  EXPECT_EQ(library.error().kind(), ErrorKind::InvalidInput);
  EXPECT_NE(library.error().message().find("sample values needs"), std::string::npos);

  auto family = huge(static_cast<SampleError*>(nullptr));
  ASSERT_FALSE(family.has_value());
  // The memory available is read anew by each refusal and moves with the
  // machine's other work: the texts agree up to it.
  const auto up_to_available = [](const std::string& text) {
    return text.substr(0, text.find(", more than the "));
  };
  EXPECT_EQ(up_to_available(family.error().message),
            up_to_available(library.error().display()));
  EXPECT_TRUE(family.error().message.ends_with(" bytes of memory available"))
      << family.error().message;
}

// A stop of the call is no rejection: it passes out of a family with its
// own error as out of any other step of the family, and is the outcome of a
// family that reports through the library error.
TEST(SectionsTest, StopOfTheCallKeepsItsKind) {
  const auto stopped = [] { stop::raise(Error::io("operation interrupted")); };
  EXPECT_THROW((bytes::read_sections<SampleError>([&] {
                 stopped();
                 return 0;
               })),
               stop::Stopped);
  auto library = bytes::read_sections<Error>([&] {
    stopped();
    return 0;
  });
  ASSERT_FALSE(library.has_value());
  EXPECT_EQ(library.error(), Error::io("operation interrupted"));
}

// One limit for every family that has no other.
static_assert(bytes::default_max_bytes == 1073741824);

}  // namespace
}  // namespace sections_test
