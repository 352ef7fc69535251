/*
 * Parses artifact bytes into a BipersistenceArtifact without replaying a claim or checking the
 * digest. read_structure checks the total size and runs BipersistenceSections::read, which
 * consumes the input once from front to back through the shared reader in_. List lengths are held
 * to the caller's limits before their entries are read, and a failed check ends the whole reading.
 * The order of the reads is the format itself, so it has to stay in step with
 * write_bipersistence_payload in encode.cpp.
 */
#include <algorithm>
#include <utility>

#include "bipersistence/artifact/wire/format.hpp"
#include "bytes/sections.hpp"
#include "core/cancel.hpp"
#include "core/checked.hpp"

namespace kyven::bipersistence::artifact::wire {

namespace {

// Magic, version and scalar codec share one text, so the message does not tell which of them
// failed. terms and read_structure repeat the truncation and byte-limit texts by hand; a change
// here has to be made there too.
constexpr bytes::ReaderWording bipersistence_wording{
    .byte_limit = "bipersistence artifact is truncated or exceeds its byte limit",
    .wrong_magic = "unsupported bipersistence artifact",
    .version = "unsupported bipersistence artifact",
    .scalar_codec = "unsupported bipersistence artifact",
    .truncated = "truncated bipersistence artifact",
    .position_overflow = "truncated bipersistence artifact",
    .count_limit = "bipersistence {0} exceeds its limit {2}",
    .trailing = "trailing bytes follow the bipersistence artifact",
};

// Encoded size of one term, not sizeof(BipersistenceTerm): terms takes its input with this width
// and admits memory with the other.
constexpr std::uint64_t bipersistence_term_bytes = 12;
// Two 64-bit numbers, scale and density, as grade reads them.
constexpr std::uint64_t bipersistence_grade_bytes = 16;

// The section readers over the shared section reader: a failed check ends
// the reading, and read_structure returns its error, so each section reads
// as the layout does.
class BipersistenceSections {
 public:
  // The reader keeps a reference to limits, so the caller's object has to outlive it.
  BipersistenceSections(std::span<const std::uint8_t> bytes, const BipersistenceArtifactLimits& limits)
      : in_(bytes, bipersistence_wording), limits_(limits) {}

  // No field carries a tag or an offset, so a read that is moved, added or dropped shifts the
  // meaning of what follows it.
  BipersistenceArtifact read() {
    BipersistenceArtifact a;
    in_.envelope(BipersistenceArtifact::envelope);
    a.vertex_count = in_.count("vertex count", limits_.bifiltration.vertices);
    const std::uint64_t edge_count = in_.count("source edge count", limits_.source_edges);
    // 24 is the encoded size of an edge: u, v and weight at 8 bytes each. The last argument count
    // in the other reserve calls is likewise in encoded bytes, not in memory size.
    in_.reserve(a.source_edges, edge_count, 24, "bipersistence source edges");
    for (std::uint64_t k = 0; k < edge_count; ++k) {
      poll_every(k);
      const std::uint64_t u = in_.u64();
      const std::uint64_t v = in_.u64();
      a.source_edges.push_back(SourceEdge{u, v, in_.f64()});
    }
    a.threshold = in_.f64();
    a.modulus = in_.u32();
    const std::uint64_t scale_count = in_.count("scale count", limits_.bifiltration.scales);
    in_.reserve(a.scales, scale_count, 8, "bipersistence scales");
    for (std::uint64_t k = 0; k < scale_count; ++k) {
      a.scales.push_back(in_.f64());
    }
    const std::uint64_t degree_count =
        in_.count("density-level count", limits_.bifiltration.density_levels);
    in_.reserve(a.minimum_degrees, degree_count, 8, "bipersistence minimum degrees");
    for (std::uint64_t k = 0; k < degree_count; ++k) {
      a.minimum_degrees.push_back(in_.u64());
    }
    read_nodes(a.nodes);
    read_maps(a.maps);
    read_rectangles(a.rectangles);
    read_regions(a.regions);
    read_atlases(a.class_atlases);
    read_families(a.circular_families);
    // The digest has to be the last thing in the input. With more than its size left, finish is
    // called while the surplus is still unread, so the input is refused as having trailing bytes;
    // with less left, the digest read below runs short.
    if (in_.remaining() > bytes::Digest{}.bytes.size()) {
      in_.finish();
    }
    a.digest = in_.digest();
    return a;
  }

 private:
  Bigrade grade() {
    // The scale goes into a local first, which makes the wire order plain: scale, then density.
    const std::uint64_t scale = in_.u64();
    return Bigrade{scale, in_.u64()};
  }
  ExtensionKind kind() {
    const std::uint8_t code = in_.u8();
    // Wire codes run from 1 to 3 and map to 0 to 2, the reverse of kind_code. Code 0 has to be
    // refused before the subtraction, which would give -1.
    if (code < 1 || code > 3) {
      in_.fail("invalid bipersistence class-extension kind");
    }
    return static_cast<ExtensionKind>(code - 1);
  }

  // Polls at k = 0, 4096, 8192 and so on, for lists with small entries of fixed size. Lists whose
  // entries hold further lists poll at each entry instead.
  static void poll_every(std::uint64_t k) {
    if (k % 4096 == 0) {
      core::cancel::poll();
    }
  }

  // Reads a count and then that many packed terms; limit is the largest count the caller accepts,
  // and zero terms give an empty vector.
  std::vector<BipersistenceTerm> terms(std::uint64_t limit) {
    const std::uint64_t n = in_.count("coordinate term count", limit);
    // The product is checked because a wrapped one would take too few bytes for the count: 3 terms
    // need 36 bytes. Reading width below relies on fail not coming back.
    auto width = core::checked::mul(n, bipersistence_term_bytes);
    if (!width) {
      in_.fail("truncated bipersistence artifact");
    }
    // Taken before memory is admitted and reserved, so a count that the remaining input cannot
    // back fails without an allocation of its size.
    const std::span<const std::uint8_t> records = in_.take(*width);
    std::vector<BipersistenceTerm> out;
    in_.admit(n, sizeof(BipersistenceTerm), "bipersistence terms");
    out.reserve(n);
    bytes::append_terms(records, out);
    return out;
  }

  std::vector<Bigrade> grades(std::string_view name) {
    const std::uint64_t n = in_.count(name, limits_.module.nodes);
    std::vector<Bigrade> out;
    in_.reserve(out, n, bipersistence_grade_bytes, "bipersistence grades");
    for (std::uint64_t k = 0; k < n; ++k) {
      out.push_back(grade());
    }
    return out;
  }

  void read_nodes(std::vector<BipersistenceNode>& nodes) {
    const std::uint64_t n = in_.count("node count", limits_.module.nodes);
    // A node takes 56 bytes: 16 for the grade, 32 for the digest and 8 for the rank.
    in_.reserve(nodes, n, 56, "bipersistence nodes");
    for (std::uint64_t k = 0; k < n; ++k) {
      poll_every(k);
      const Bigrade g = grade();
      const bytes::Digest digest = in_.digest();
      nodes.push_back(BipersistenceNode{g, digest, in_.u64()});
    }
  }

  void read_maps(std::vector<BipersistenceMap>& maps) {
    const std::uint64_t n = in_.count("cover-map count", limits_.module.covers);
    in_.reserve(maps, n, 120, "bipersistence maps");
    // Terms used so far over all maps. A column may hold at most what is left, so the subtraction
    // below cannot wrap: with a budget of 10, a column of 6 leaves 4 for the next.
    std::uint64_t terms_read = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
      core::cancel::poll();
      BipersistenceMap map;
      map.lower = grade();
      map.upper = grade();
      map.upper_digest = in_.digest();
      map.lower_digest = in_.digest();
      map.rank = in_.u64();
      const std::uint64_t columns = in_.count("map column count", limits_.module.total_rank);
      // 16 is the size of a column without terms: its index and its term count.
      in_.reserve(map.columns, columns, 16, "bipersistence map columns");
      for (std::uint64_t j = 0; j < columns; ++j) {
        const std::uint64_t index = in_.u64();
        // One term budget for every column of every map.
        std::vector<BipersistenceTerm> column = terms(limits_.module.map_terms - terms_read);
        terms_read += column.size();
        map.columns.push_back(BipersistenceColumn{index, std::move(column)});
      }
      maps.push_back(std::move(map));
    }
  }

  void read_rectangles(std::vector<BipersistenceRectangleClaim>& claims) {
    const std::uint64_t n = in_.count("rectangle count", limits_.rectangles);
    in_.reserve(claims, n, 40, "bipersistence rectangle claims");
    for (std::uint64_t k = 0; k < n; ++k) {
      poll_every(k);
      const Bigrade lower = grade();
      const Bigrade upper = grade();
      // The upper corner may not lie below the lower one in either direction; equal corners pass.
      // Lower (1, 2) with upper (3, 1) is refused because density 1 is less than 2.
      if (upper.scale < lower.scale || upper.density < lower.density) {
        in_.fail("a bipersistence rectangle needs comparable corners");
      }
      claims.push_back(BipersistenceRectangleClaim{lower, upper, in_.u64()});
    }
  }

  void read_regions(std::vector<BipersistenceRegionClaim>& claims) {
    const std::uint64_t n = in_.count("region count", limits_.regions);
    in_.reserve(claims, n, 16, "bipersistence region claims");
    for (std::uint64_t k = 0; k < n; ++k) {
      core::cancel::poll();
      // The claim keeps the grades of the created region, not the list as read. Should the two
      // differ, the byte comparison in BipersistenceArtifact::decode refuses the input.
      const auto region = in_.expect(BipersistenceRegion::create(grades("region grade count")));
      claims.push_back(BipersistenceRegionClaim{region.grades(), in_.u64()});
    }
  }

  void read_atlases(std::vector<CohomologyClassAtlas>& atlases) {
    const std::uint64_t total_rank = limits_.module.total_rank;
    const std::uint64_t n = in_.count("class-atlas count", limits_.class_atlases);
    in_.reserve(atlases, n, 48, "bipersistence class atlases");
    for (std::uint64_t k = 0; k < n; ++k) {
      core::cancel::poll();
      CohomologyClassAtlas atlas;
      atlas.base = grade();
      atlas.class_terms = terms(total_rank);
      const std::uint64_t extensions = in_.count("class extension count", limits_.module.nodes);
      // The smallest extension has 33 bytes: grade 16, kind 1, and 8 each for an empty term list
      // and an ambiguity row count of zero.
      in_.reserve(atlas.extensions, extensions, 33, "bipersistence class extensions");
      for (std::uint64_t e = 0; e < extensions; ++e) {
        ClassExtension extension;
        extension.grade = grade();
        extension.kind = kind();
        extension.coordinates = terms(total_rank);
        const std::uint64_t rows = in_.count("ambiguity row count", total_rank);
        in_.reserve(extension.ambiguity, rows, 8, "bipersistence ambiguity rows");
        for (std::uint64_t r = 0; r < rows; ++r) {
          extension.ambiguity.push_back(terms(total_rank));
        }
        atlas.extensions.push_back(std::move(extension));
      }
      const std::uint64_t regions = in_.count("class region count", limits_.module.nodes);
      // The smallest region has 25 bytes: index 8, kind 1, ambiguity dimension 8 and a grade count
      // of 8.
      in_.reserve(atlas.regions, regions, 25, "bipersistence class regions");
      for (std::uint64_t r = 0; r < regions; ++r) {
        ClassExtensionRegion region;
        region.index = in_.u64();
        region.kind = kind();
        region.ambiguity_dimension = in_.u64();
        region.grades = grades("region grade count");
        atlas.regions.push_back(std::move(region));
      }
      atlases.push_back(std::move(atlas));
    }
  }

  void read_families(std::vector<ArtifactCircularFamily>& families) {
    const std::uint64_t n = in_.count("circular-family count", limits_.circular_families);
    in_.reserve(families, n, 56, "bipersistence circular families");
    for (std::uint64_t k = 0; k < n; ++k) {
      core::cancel::poll();
      ArtifactCircularFamily family;
      family.base = grade();
      family.class_terms = terms(limits_.module.total_rank);
      family.tolerance = in_.f64();
      family.max_iterations = in_.u64();
      const std::uint64_t entries = in_.count("circular-family entry count", limits_.module.nodes);
      // The smallest entry has 18 bytes: grade 16, kind 1 and a flag of 0 with nothing after it.
      in_.reserve(family.entries, entries, 18, "bipersistence circular entries");
      for (std::uint64_t e = 0; e < entries; ++e) {
        ArtifactCircularEntry entry;
        entry.grade = grade();
        entry.kind = kind();
        const std::uint8_t flag = in_.u8();
        if (flag == 1) {
          // The nested bytes are copied as they stand and not parsed here;
          // verify_circular_families compares them with a replay. A length of zero still gives a
          // present, empty artifact, distinct from flag 0.
          const std::uint64_t length =
              in_.count("nested circular coordinate byte count", limits_.nested_circular_bytes);
          const std::span<const std::uint8_t> nested = in_.take(length);
          in_.admit(length, 1, "nested circular coordinate");
          entry.artifact.emplace(nested.begin(), nested.end());
        } else if (flag != 0) {
          in_.fail("invalid nested circular coordinate flag");
        }
        family.entries.push_back(std::move(entry));
      }
      families.push_back(std::move(family));
    }
  }

  bytes::Sections<Error> in_;
  const BipersistenceArtifactLimits& limits_;
};

}  // namespace

Result<BipersistenceArtifact> read_structure(std::span<const std::uint8_t> bytes,
                                             const BipersistenceArtifactLimits& limits) {
  // The lower bound is the digest alone, and the upper one counts the digest too, as
  // encode_verified does.
  if (bytes.size() < bytes::Digest{}.bytes.size() || bytes.size() > limits.bytes) {
    return fail(Error::invalid_input("bipersistence artifact is truncated or exceeds its byte limit"));
  }
  return bytes::read_sections<Error>([&] { return BipersistenceSections(bytes, limits).read(); });
}

}  // namespace kyven::bipersistence::artifact::wire
