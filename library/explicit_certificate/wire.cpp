/*
 * Serialises a certificate by one walk over its fields that takes its destination as a sink. The
 * same walk feeds a byte counter, a byte writer and a digest builder, so length, bytes and hash
 * stay in step when a field is added or moved. The closing digest is not part of the walk, since
 * it is computed over the payload.
 */
#include "explicit_certificate/wire.hpp"

#include "bytes/digest.hpp"
#include "bytes/writer.hpp"

namespace kyven::explicit_certificate::wire {

namespace {

// Every list written here is preceded by its length, down to the vertices of a single simplex, so
// list boundaries can be told from the bytes. The order of the fields is the format: moving one
// changes the digest.
template <class Sink>
void write_payload(Sink& sink, const ExplicitReductionCertificate& certificate) {
  sink.envelope(ExplicitReductionCertificate::envelope).u64(certificate.max_dim).u32(certificate.modulus);
  const auto& labels = certificate.complex.labels();
  sink.u64(labels.size());
  for (const std::uint64_t label : labels) {
    sink.u64(label);
  }
  const auto& lists = certificate.complex.simplices();
  sink.u64(lists.size());
  for (const auto& list : lists) {
    sink.u64(list.size());
    for (const auto& simplex : list) {
      sink.u64(simplex.vertices.size());
      for (const std::uint64_t vertex : simplex.vertices) {
        sink.u64(vertex);
      }
      sink.f64(simplex.grade.value());
    }
  }
  sink.u64(certificate.change_columns.size());
  for (const auto& columns : certificate.change_columns) {
    sink.u64(columns.size());
    for (const auto column : columns) {
      sink.sparse_column(column);
    }
  }
  sink.u64(certificate.bars.size());
  for (const Bar& bar : certificate.bars) {
    sink.u64(bar.dim).f64(bar.birth).f64(bar.death);
  }
}

// Counts the bytes a payload takes without writing them.
class ByteCounter : public bytes::Fields<ByteCounter> {
 public:
  ByteCounter& raw(std::span<const std::uint8_t> data) {
    size_ += data.size();
    return *this;
  }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_ = 0;
};

}  // namespace

std::uint64_t payload_size(const ExplicitReductionCertificate& certificate) {
  ByteCounter counter;
  write_payload(counter, certificate);
  return counter.size();
}

std::vector<std::uint8_t> encode_payload(const ExplicitReductionCertificate& certificate) {
  bytes::ByteWriter writer;
  // Counting first costs a second walk but sizes the buffer once, with room for the digest that
  // follows the payload.
  writer.reserve(payload_size(certificate) + bytes::Digest{}.bytes.size());
  write_payload(writer, certificate);
  return std::move(writer).take();
}

bytes::Digest compute_digest(const ExplicitReductionCertificate& certificate) {
  bytes::DigestBuilder builder("");
  write_payload(builder, certificate);
  return std::move(builder).finish();
}

}  // namespace kyven::explicit_certificate::wire
