/*
 * Turns an artifact into its byte layout, either into a buffer or straight into a hash.
 * encode_payload and compute_digest both run write_bipersistence_payload, so the digest covers the
 * same fields in the same order as the written bytes. Neither one checks the artifact or its
 * limits. Lists are written as a count followed by the entries in their stored order, which is
 * what the reader in decode.cpp expects.
 */
#include <utility>

#include "bipersistence/artifact/wire/format.hpp"
#include "bytes/digest.hpp"
#include "bytes/staging.hpp"
#include "bytes/writer.hpp"

namespace kyven::bipersistence::artifact::wire {

namespace {

// Scale before density; grade in decode.cpp reads them in this order.
void put_bipersistence_grade(auto& out, const Bigrade& grade) {
  out.u64(grade.scale).u64(grade.density);
}

// The payload into any byte sink (the writer, or the digest straight away).
template <class Sink>
void write_bipersistence_payload(Sink& out, const BipersistenceArtifact& a) {
  // A change to this sequence changes both the bytes and the digest, and needs the same change in
  // BipersistenceSections::read.
  out.envelope(BipersistenceArtifact::envelope);
  out.u64(a.vertex_count).u64(a.source_edges.size());
  for (const SourceEdge& edge : a.source_edges) {
    out.u64(edge.u).u64(edge.v).f64(edge.weight);
  }
  out.f64(a.threshold).u32(a.modulus);
  out.u64(a.scales.size());
  for (double scale : a.scales) {
    out.f64(scale);
  }
  out.u64(a.minimum_degrees.size());
  for (std::uint64_t degree : a.minimum_degrees) {
    out.u64(degree);
  }
  out.u64(a.nodes.size());
  for (const BipersistenceNode& node : a.nodes) {
    put_bipersistence_grade(out, node.grade);
    out.digest(node.digest).u64(node.rank);
  }
  out.u64(a.maps.size());
  for (const BipersistenceMap& map : a.maps) {
    put_bipersistence_grade(out, map.lower);
    put_bipersistence_grade(out, map.upper);
    out.digest(map.upper_digest).digest(map.lower_digest).u64(map.rank).u64(map.columns.size());
    for (const BipersistenceColumn& column : map.columns) {
      // The reader takes a column's terms as a count followed by 12 bytes for each term, so
      // sparse_column has to write that shape.
      out.u64(column.index).sparse_column(column.terms);
    }
  }
  out.u64(a.rectangles.size());
  for (const BipersistenceRectangleClaim& claim : a.rectangles) {
    put_bipersistence_grade(out, claim.lower);
    put_bipersistence_grade(out, claim.upper);
    out.u64(claim.rank);
  }
  out.u64(a.regions.size());
  for (const BipersistenceRegionClaim& claim : a.regions) {
    out.u64(claim.grades.size());
    for (const Bigrade& grade : claim.grades) {
      put_bipersistence_grade(out, grade);
    }
    out.u64(claim.rank);
  }
  out.u64(a.class_atlases.size());
  for (const CohomologyClassAtlas& atlas : a.class_atlases) {
    put_bipersistence_grade(out, atlas.base);
    out.sparse_column(atlas.class_terms).u64(atlas.extensions.size());
    for (const ClassExtension& extension : atlas.extensions) {
      put_bipersistence_grade(out, extension.grade);
      out.u8(kind_code(extension.kind)).sparse_column(extension.coordinates);
      out.u64(extension.ambiguity.size());
      for (const auto& row : extension.ambiguity) {
        out.sparse_column(row);
      }
    }
    out.u64(atlas.regions.size());
    for (const ClassExtensionRegion& region : atlas.regions) {
      out.u64(region.index).u8(kind_code(region.kind)).u64(region.ambiguity_dimension);
      out.u64(region.grades.size());
      for (const Bigrade& grade : region.grades) {
        put_bipersistence_grade(out, grade);
      }
    }
  }
  out.u64(a.circular_families.size());
  for (const ArtifactCircularFamily& family : a.circular_families) {
    put_bipersistence_grade(out, family.base);
    out.sparse_column(family.class_terms).f64(family.tolerance).u64(family.max_iterations);
    out.u64(family.entries.size());
    for (const ArtifactCircularEntry& entry : family.entries) {
      put_bipersistence_grade(out, entry.grade);
      out.u8(kind_code(entry.kind));
      // The flag keeps a missing artifact apart from an empty one: missing is the single byte 0,
      // while empty is 1 followed by a length of 0.
      if (entry.artifact) {
        out.u8(1).u64(entry.artifact->size()).raw(*entry.artifact);
      } else {
        out.u8(0);
      }
    }
  }
}

}  // namespace

// Depends on the numeric values of the enumerators, so reordering them would change the format. A
// kind numbered 2 is written as 3, the highest code the reader accepts.
std::uint8_t kind_code(ExtensionKind kind) { return static_cast<std::uint8_t>(kind) + 1; }

std::vector<std::uint8_t> encode_payload(const BipersistenceArtifact& artifact) {
  bytes::ByteWriter out;
  write_bipersistence_payload(out, artifact);
  return std::move(out).take();
}

bytes::Digest compute_digest(const BipersistenceArtifact& artifact) {
  // The tag is hashed ahead of the payload, so the result is not the plain hash of the payload
  // bytes.
  bytes::DigestBuilder digest(digest_tag);
  {
    // Nearly every field is small: staged, they reach the hash a block at
    // a time.
    bytes::StagedDigest staged(digest);
    write_bipersistence_payload(staged, artifact);
  }
  // The inner block ends the life of staged first; bytes it still held back when finish ran would
  // be missing from the hash.
  return std::move(digest).finish();
}

Result<void> verify_digest(const BipersistenceArtifact& artifact) {
  // Hashes the artifact's fields written out afresh, not the bytes it was read from; the link to
  // those bytes is the comparison in BipersistenceArtifact::decode.
  if (compute_digest(artifact) != artifact.digest) {
    return fail(Error::invalid_input("bipersistence artifact digest differs from its content"));
  }
  return {};
}

}  // namespace kyven::bipersistence::artifact::wire
