/*
 * Reads a program artifact from bytes, front to back through one cursor. The header comes first,
 * then the bars, then the atoms, each atom ending in a nested atlas that has its own decoder.
 * Sizes are checked against limits and the bytes left before lists are reserved for them. The
 * finished artifact must also pass the structure check that encoding and capturing use.
 */
#include "program/wire/decode.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/cancel.hpp"
#include "core/checked.hpp"
#include "core/stop.hpp"

namespace kyven::program::wire {

namespace decode {

atlas::wire::AtlasArtifact decode_atlas(primitives::Sections& in, std::uint64_t byte_count,
                                        const atlas::wire::AtlasLimits& limits,
                                        const certificate::CertificateLimits& certificate_limits) {
  // Taking the bytes moves the outer cursor past the atlas and confines the nested decoder to this
  // span, so it cannot read into the next atom.
  const std::span<const std::uint8_t> nested = in.take(byte_count);
  atlas::wire::AtlasLimits atlas_limits = limits;
  // The caller's certificate limits replace the ones carried inside the atlas limits, here in a
  // local copy.
  atlas_limits.certificate = certificate_limits;
  auto atlas = atlas::wire::AtlasArtifact::decode(nested, atlas_limits);
  if (!atlas) {
    if (core::cancel::requested()) {
      // A stop met inside the atlas is the call's, not the atlas's fault.
      core::stop::raise(core::cancel::interrupted());
    }
    // Reading ends here, so the dereference below is reached only with a decoded atlas.
    in.fail(atlas.error().display());
  }
  return std::move(*atlas);
}

}  // namespace decode

namespace {

using primitives::Sections;

// An atom's record head: its identifier and the sizes of its three parts.
struct AtomHead {
  std::uint64_t identifier = 0;
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
  std::uint64_t atlas_bytes = 0;
};

// Sums over the atoms read so far. The limits apply to these sums, not to one atom: under a limit
// of 100 vertices, atoms of 60 and 50 are refused at the second head.
struct AtomTotals {
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
  std::uint64_t atlas_bytes = 0;
};

ProgramAtomArtifact decode_atom(Sections& in, AtomTotals& totals, const ProgramLimits& limits,
                                const certificate::CertificateLimits& certificate_limits) {
  AtomHead head;
  head.identifier = in.u64();
  head.vertices = in.u64();
  head.edges = in.u64();
  head.atlas_bytes = in.u64();
  totals.vertices = in.expect(primitives::grown_total(totals.vertices, head.vertices,
                                                      "atom vertices", limits.max_atom_vertices));
  totals.edges = in.expect(
      primitives::grown_total(totals.edges, head.edges, "atom edges", limits.max_atom_edges));
  totals.atlas_bytes =
      in.expect(primitives::grown_total(totals.atlas_bytes, head.atlas_bytes, "nested atlas bytes",
                                        limits.max_nested_atlas_bytes));
  // Stays empty if any product or sum overflows. At eight bytes a vertex, a head claiming 2^61
  // vertices would otherwise wrap to 0 bytes and pass the size test.
  std::optional<std::uint64_t> need;
  auto vertex_bytes = core::checked::mul(head.vertices, primitives::vertex_bytes);
  auto edge_bytes = core::checked::mul(head.edges, primitives::edge_bytes);
  if (vertex_bytes && edge_bytes) {
    if (auto lists = core::checked::add(*vertex_bytes, *edge_bytes)) {
      need = core::checked::add(*lists, head.atlas_bytes);
    }
  }
  if (!need) {
    in.fail("atom record bytes overflow usize");
  }
  // Tested before the reserves below, so a head cannot claim more memory than its record has bytes
  // to fill.
  if (*need > in.remaining()) {
    in.fail("atom record exceeds the remaining bytes");
  }
  ProgramAtomArtifact atom;
  atom.identifier = head.identifier;
  in.admit(head.vertices, sizeof(std::uint64_t), "program atom vertices");
  atom.vertices.reserve(head.vertices);
  primitives::append_u64s(in.take(*vertex_bytes), atom.vertices);
  in.admit(head.edges, sizeof(EdgeKey), "program atom edges");
  std::vector<std::uint64_t> ends;
  // Doubling cannot overflow, since the byte count of the same edges has already been computed
  // without overflow.
  ends.reserve(2 * head.edges);
  primitives::append_u64s(in.take(*edge_bytes), ends);
  atom.edges.reserve(head.edges);
  for (std::uint64_t k = 0; k < head.edges; ++k) {
    // The ends lie flat in pairs: 1, 4, 2, 3 become the edges (1, 4) and (2, 3). Their order and
    // range are left to check_structure.
    atom.edges.push_back({ends[2 * k], ends[2 * k + 1]});
  }
  atom.atlas = decode::decode_atlas(in, head.atlas_bytes, limits.atlas, certificate_limits);
  return atom;
}

}  // namespace

ProgramArtifactResult<ProgramArtifact> ProgramArtifact::decode(
    std::span<const std::uint8_t> bytes, const ProgramLimits& limits,
    const certificate::CertificateLimits& certificate_limits) {
  return core::stop::guard([&] {
    return bytes::read_sections<ProgramArtifactError>([&] {
      Sections in(bytes, primitives::wording);
      in.check_size(limits.max_bytes);
      in.envelope(envelope);
      ProgramArtifact artifact;
      artifact.modulus = in.u32();
      artifact.vertex_count = in.count("vertex count", limits.max_vertices);
      artifact.threshold = in.optional_f64();
      const std::uint64_t bar_count = in.count("bar count", limits.max_bars);
      const std::uint64_t atom_count = in.count("atom count", limits.max_atoms);
      artifact.graph_digest = in.digest();
      // The least the rest of the input must hold: every bar, and a head for every atom. Vertices,
      // edges and atlases are not known yet and are checked atom by atom.
      std::optional<std::uint64_t> need;
      auto bar_total = core::checked::mul(bar_count, primitives::bar_bytes);
      auto atom_total = core::checked::mul(atom_count, primitives::atom_head_bytes);
      if (bar_total && atom_total) {
        need = core::checked::add(*bar_total, *atom_total);
      }
      in.require(need);
      in.admit(bar_count, sizeof(Bar), "program bars");
      artifact.bars.reserve(bar_count);
      for (std::uint64_t k = 0; k < bar_count; ++k) {
        // Dimension and birth are read in statements of their own, so the three fields leave the
        // cursor in the order they were written.
        const std::uint64_t dim = in.u64();
        const double birth = in.f64();
        artifact.bars.push_back({dim, birth, in.f64()});
      }
      in.reserve(artifact.atoms, atom_count, primitives::atom_head_bytes, "program atoms");
      AtomTotals totals;
      for (std::uint64_t k = 0; k < atom_count; ++k) {
        core::cancel::poll();
        artifact.atoms.push_back(decode_atom(in, totals, limits, certificate_limits));
      }
      in.finish();
      // Runs once everything is read, because an atom is checked against the header's vertex
      // count, modulus and threshold and against the identifier of the atom before it.
      in.expect(artifact.check_structure(limits));
      return artifact;
    });
  });
}

}  // namespace kyven::program::wire
