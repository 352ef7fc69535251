#pragma once

#include <cstdint>
#include <vector>

#include "bytes/writer.hpp"
#include "program/trace/codec.hpp"

// A step's lists on the wire: events, continuations, correspondences and
// bars, each written and read back; the readers judge every tag, count and
// coefficient as it stands, and nothing between records.
namespace kyven::program::trace::records {

void write_event(bytes::ByteWriter& writer, const ProgramEvent& event);
void write_continuation(bytes::ByteWriter& writer, const ClassContinuation& continuation);
void write_correspondence(bytes::ByteWriter& writer,
                          const classes::ClassCorrespondence& correspondence);
void write_bar(bytes::ByteWriter& writer, const Bar& bar);

// count events of a step graph of n vertices.
std::vector<ProgramEvent> read_events(codec::Sections& in, std::uint64_t count, std::uint64_t n);

std::vector<ClassContinuation> read_continuations(codec::Sections& in, std::uint64_t count,
                                                  std::uint32_t modulus, codec::Totals& totals);

std::vector<classes::ClassCorrespondence> read_correspondences(codec::Sections& in,
                                                               std::uint64_t count,
                                                               std::uint32_t modulus,
                                                               codec::Totals& totals);

// Every bar canonical, the list in canonical order.
std::vector<Bar> read_bars(codec::Sections& in, std::uint64_t count);

}  // namespace kyven::program::trace::records
