// Programs compiled from graphs: against brute force, the engine and the
// explained road of the whole graph; their atoms against blocks found here;
// the edge cases of atoms and separators; refusals, stops and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "certificate/limits.hpp"
#include "factorization/compute.hpp"
#include "pipeline/pipeline.hpp"
#include "program/fixtures.hpp"
#include "support/failing_allocation.hpp"
#include "support/reference.hpp"
#include "support/stops.hpp"

// Cases of their own namespace, so that a unity batch builds them beside
// the module's other tests.
namespace kyven::program::compile_tests {

using namespace kyven::program::fixtures;

const certificate::CertificateLimits& limits() { return certificate::standard_limits; }

Result<PersistenceProgram> compiled(const SparseDistanceMatrix& graph,
                                    const RipsParameters& parameters) {
  return PersistenceProgram::compile(graph, parameters, limits());
}

// --- the blocks a program is cut into, found here ---

struct Block {
  std::vector<std::uint64_t> vertices;
  std::vector<EdgeKey> edges;
};

// The biconnected blocks of the edges within t (Tarjan's edge stack).
std::vector<Block> biconnected_blocks(const SparseDistanceMatrix& graph, double t) {
  const std::uint64_t n = graph.n;
  std::vector<std::vector<std::uint64_t>> adjacent(n);
  for (const auto& e : graph.edges()) {
    if (e.d <= t) {
      adjacent[e.i].push_back(e.j);
      adjacent[e.j].push_back(e.i);
    }
  }
  std::vector<std::uint64_t> depth(n, 0), low(n, 0);
  std::vector<bool> seen(n, false);
  std::vector<EdgeKey> stack;
  std::vector<Block> blocks;
  std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)> visit =
      [&](std::uint64_t v, std::uint64_t parent, std::uint64_t d) {
        seen[v] = true;
        depth[v] = low[v] = d;
        for (const std::uint64_t w : adjacent[v]) {
          if (w == parent) continue;
          if (!seen[w]) {
            stack.push_back({std::min(v, w), std::max(v, w)});
            visit(w, v, d + 1);
            low[v] = std::min(low[v], low[w]);
            if (low[w] >= depth[v]) {
              Block block;
              const EdgeKey last{std::min(v, w), std::max(v, w)};
              for (;;) {
                const EdgeKey e = stack.back();
                stack.pop_back();
                block.edges.push_back(e);
                block.vertices.push_back(e.u);
                block.vertices.push_back(e.v);
                if (e == last) break;
              }
              std::sort(block.vertices.begin(), block.vertices.end());
              block.vertices.erase(std::unique(block.vertices.begin(), block.vertices.end()),
                                   block.vertices.end());
              blocks.push_back(std::move(block));
            }
          } else if (depth[w] < depth[v]) {
            stack.push_back({std::min(v, w), std::max(v, w)});
            low[v] = std::min(low[v], depth[w]);
          }
        }
      };
  for (std::uint64_t v = 0; v < n; ++v) {
    if (!seen[v]) visit(v, n, 0);
  }
  return blocks;
}

// The pieces of a block cut at its first separator of two, then three
// vertices (subsets in lexicographic order) whose pairs are all edges of
// weight +0.0 and whose removal leaves two or more components; each piece
// is the separator with one component, and is cut again in turn.
void cut_at_zero_separators(const SparseDistanceMatrix& graph, Block block, std::vector<Block>& out) {
  const std::uint64_t a = block.vertices.size();
  if (block.edges.size() < a || a < 4) {
    out.push_back(std::move(block));
    return;
  }
  for (std::uint64_t k = 2; k <= std::min<std::uint64_t>(a - 2, 3); ++k) {
    std::vector<bool> chosen(a, false);
    std::fill(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(k), true);
    do {
      std::vector<std::uint64_t> separator;
      for (std::uint64_t p = 0; p < a; ++p)
        if (chosen[p]) separator.push_back(block.vertices[p]);
      bool zero = true;
      for (std::size_t x = 0; x < separator.size(); ++x)
        for (std::size_t y = x + 1; y < separator.size(); ++y)
          zero = zero && std::bit_cast<std::uint64_t>(graph.get(separator[x], separator[y])) == 0;
      if (!zero) continue;
      auto in_separator = [&](std::uint64_t v) {
        return std::find(separator.begin(), separator.end(), v) != separator.end();
      };
      // Components by repeated merging of labels.
      std::map<std::uint64_t, std::uint64_t> label;
      for (std::uint64_t v : block.vertices)
        if (!in_separator(v)) label[v] = v;
      for (bool changed = true; changed;) {
        changed = false;
        for (const EdgeKey& e : block.edges) {
          if (in_separator(e.u) || in_separator(e.v)) continue;
          const std::uint64_t m = std::min(label[e.u], label[e.v]);
          if (label[e.u] != m || label[e.v] != m) {
            label[e.u] = label[e.v] = m;
            changed = true;
          }
        }
      }
      std::map<std::uint64_t, std::vector<std::uint64_t>> components;
      for (const auto& [v, l] : label) components[l].push_back(v);
      if (components.size() < 2) continue;
      for (const auto& [l, component] : components) {
        Block piece;
        piece.vertices = separator;
        piece.vertices.insert(piece.vertices.end(), component.begin(), component.end());
        std::sort(piece.vertices.begin(), piece.vertices.end());
        for (const EdgeKey& e : block.edges)
          if (std::binary_search(piece.vertices.begin(), piece.vertices.end(), e.u) &&
              std::binary_search(piece.vertices.begin(), piece.vertices.end(), e.v))
            piece.edges.push_back(e);
        cut_at_zero_separators(graph, std::move(piece), out);
      }
      return;
    } while (std::prev_permutation(chosen.begin(), chosen.end()));
  }
  out.push_back(std::move(block));
}

std::vector<ProgramAtomInfo> reference_atoms(const SparseDistanceMatrix& graph,
                                             std::optional<double> threshold) {
  std::vector<Block> blocks;
  for (Block& block : biconnected_blocks(graph, threshold.value_or(inf))) {
    cut_at_zero_separators(graph, std::move(block), blocks);
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& x, const Block& y) { return x.vertices < y.vertices; });
  std::map<std::uint64_t, int> holders;
  for (const Block& block : blocks)
    for (std::uint64_t v : block.vertices) ++holders[v];
  std::vector<ProgramAtomInfo> atoms;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ProgramAtomInfo atom;
    atom.index = i;
    atom.vertices = blocks[i].vertices;
    atom.edges = blocks[i].edges;
    std::sort(atom.edges.begin(), atom.edges.end());
    for (std::uint64_t v : atom.vertices)
      if (holders[v] >= 2) atom.separators.push_back(v);
    atom.cyclic = atom.edges.size() >= atom.vertices.size();
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

// --- random glued graphs against every independent road ---

struct Random {
  std::string name;
  std::uint32_t p;
};

class ProgramRandom : public testing::TestWithParam<Random> {};

TEST_P(ProgramRandom, EqualsBruteForceEngineAndExplainedRoad) {
  const std::uint32_t p = GetParam().p;
  std::mt19937_64 random(p * p + 11);
  // What the graphs met: atoms cut at pairs and at triples, and classes.
  std::uint64_t pair_cuts = 0, triple_cuts = 0, spaces = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const GluedGraph glued = glued_graph(random);
    const SparseDistanceMatrix graph = testing_support::graph_of(glued.n, glued.edges);
    const double some_length = testing_support::random_edge_length(random, glued.edges);
    for (const std::optional<double> threshold : {std::optional<double>(), std::optional(some_length),
                                                  std::optional(inf)}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << glued.n << " threshold "
                                      << (threshold ? *threshold : -1.0));
      const RipsParameters parameters = program_parameters(threshold, p, 1);
      const auto program = compiled(graph, parameters);
      ASSERT_TRUE(program.has_value()) << program.error().display();

      const auto engine = factorization::compute_sparse(graph, parameters);
      ASSERT_TRUE(engine.has_value());
      EXPECT_TRUE(same_bars(*engine, program->explained.bars));
      EXPECT_TRUE(same_bars(testing_support::brute_force_persistence(dense_of(graph), threshold.value_or(inf), 1, p),
                            program->explained.bars));
      const auto whole = pipeline::rips_persistence_with_classes(graph, parameters);
      ASSERT_TRUE(whole.has_value());
      EXPECT_TRUE(same_spaces(whole->spaces, program->explained.spaces));

      const auto atoms = reference_atoms(graph, threshold);
      ASSERT_EQ(atoms.size(), program->atoms.size());
      for (std::size_t k = 0; k < atoms.size(); ++k) {
        ProgramAtomInfo got = program->atoms[k];
        std::sort(got.edges.begin(), got.edges.end());
        EXPECT_EQ(atoms[k], got) << "atom " << k;
      }
      std::uint64_t cyclic = 0;
      for (const auto& atom : atoms) cyclic += atom.cyclic ? 1 : 0;
      EXPECT_EQ(program->atom_states.size(), cyclic);
      for (const auto& state : program->atom_states) {
        for (std::size_t e = 0; e < state.edges.size(); ++e) {
          ASSERT_LT(state.edge_positions[e], program->listed_edges.size());
          EXPECT_EQ(program->listed_edges[state.edge_positions[e]], state.edges[e]);
          EXPECT_TRUE(program->membership[state.edge_positions[e]]);
        }
      }

      const auto threaded = compiled(graph, program_parameters(threshold, p, 8));
      ASSERT_TRUE(threaded.has_value());
      expect_same_program(*program, *threaded);
      pair_cuts += program->summary.widest_separator == 2;
      triple_cuts += program->summary.widest_separator == 3;
      spaces += program->explained.spaces.size();
    }
  }
  EXPECT_GT(pair_cuts, 0u);
  EXPECT_GT(triple_cuts, 0u);
  EXPECT_GT(spaces, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, ProgramRandom,
                         testing::Values(Random{"p2", 2}, Random{"p3", 3}, Random{"p5", 5}),
                         testing_support::CaseName());

// --- the shapes of atoms and separators ---

struct Shape {
  std::string name;
  std::uint64_t n;
  std::vector<Triplet> edges;
  std::optional<double> threshold;
  std::uint64_t atoms;
  std::uint64_t atom_states;
  std::vector<std::pair<std::uint64_t, double>> h1;  // (rank, birth) per space, essential
  std::vector<EdgeKey> separator_edges;
  std::uint64_t separator_vertices;
  std::uint64_t separator_splits;
  std::uint64_t widest_separator;
  std::uint64_t components;
  std::uint64_t max_atom_edges;
};

// Two 4-cycles through vertex 0, the second's largest edge of length last.
std::vector<Triplet> two_squares(double last) {
  return {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 2.0},
          {0, 4, 1.0}, {4, 5, 1.0}, {5, 6, 1.0}, {0, 6, last}};
}

// Three paths of two vertices between 0 and 1, which a zero-weight edge
// joins: three atoms sharing {0, 1}.
std::vector<Triplet> three_ears() {
  return {{0, 1, 0.0}, {0, 2, 1.0}, {2, 3, 1.0}, {1, 3, 2.0}, {0, 4, 1.0},
          {4, 5, 1.0}, {1, 5, 2.0}, {0, 6, 1.0}, {6, 7, 1.0}, {1, 7, 3.0}};
}

class ProgramShape : public testing::TestWithParam<Shape> {};

TEST_P(ProgramShape, AtomsSeparatorsAndSpaces) {
  const Shape& shape = GetParam();
  const auto graph = testing_support::graph_of(shape.n, shape.edges);
  const auto program = compiled(graph, program_parameters(shape.threshold));
  ASSERT_TRUE(program.has_value()) << program.error().display();
  EXPECT_EQ(program->atoms.size(), shape.atoms);
  EXPECT_EQ(program->summary.atoms, shape.atoms);
  EXPECT_EQ(program->atom_states.size(), shape.atom_states);
  EXPECT_EQ(program->summary.cyclic_atoms, shape.atom_states);
  ASSERT_EQ(program->explained.spaces.size(), shape.h1.size());
  for (std::size_t s = 0; s < shape.h1.size(); ++s) {
    EXPECT_EQ(program->explained.spaces[s].classes.size(), shape.h1[s].first);
    EXPECT_EQ(program->explained.spaces[s].bar.birth, shape.h1[s].second);
    EXPECT_EQ(program->explained.spaces[s].bar.death, inf);
  }
  EXPECT_EQ(program->separator_edges, shape.separator_edges);
  EXPECT_EQ(program->summary.separator_vertices, shape.separator_vertices);
  EXPECT_EQ(program->summary.separator_splits, shape.separator_splits);
  EXPECT_EQ(program->summary.widest_separator, shape.widest_separator);
  EXPECT_EQ(program->components, shape.components);
  EXPECT_EQ(program->summary.max_atom_edges, shape.max_atom_edges);
  EXPECT_EQ(program->listed_edges.size(), shape.edges.size());
  std::uint64_t essential_h0 = 0;
  for (const Bar& bar : program->explained.bars) essential_h0 += bar.dim == 0 && bar.death == inf;
  EXPECT_EQ(essential_h0, shape.components);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramShape,
    testing::Values(
        Shape{"NoEdges", 4, {}, std::nullopt, 0, 0, {}, {}, 0, 0, 1, 4, 0},
        Shape{"Forest", 6, {{0, 1, 1.0}, {1, 2, 2.0}, {3, 4, 0.0}}, std::nullopt, 3, 0, {}, {}, 1, 0, 1, 3, 0},
        Shape{"Triangle", 3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 1.0}}, std::nullopt, 1, 1, {}, {}, 0, 0, 1, 1, 3},
        Shape{"SquaresEqual", 7, two_squares(2.0), std::nullopt, 2, 2, {{2, 2.0}}, {}, 1, 0, 1, 1, 4},
        Shape{"SquaresUnequal", 7, two_squares(3.0), std::nullopt, 2, 2, {{1, 2.0}, {1, 3.0}}, {}, 1, 0, 1, 1, 4},
        Shape{"AboveThreshold", 7, two_squares(3.0), 2.5, 4, 1, {{1, 2.0}}, {}, 3, 0, 1, 1, 4},
        Shape{"ThreeEars", 8, three_ears(), std::nullopt, 3, 3, {{2, 2.0}, {1, 3.0}}, {{0, 1}}, 0, 1, 2, 1, 4}),
    testing_support::CaseName());

TEST(ProgramEdgeCase, ZeroWeightMergeIsAForestEdgeWithoutABar) {
  const auto graph = testing_support::graph_of(3, {{0, 1, 0.0}, {1, 2, 1.0}});
  const auto program = compiled(graph, program_parameters(std::nullopt));
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->h0_edges, (std::vector<EdgeKey>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(same_bars({{0, 0.0, 1.0}, {0, 0.0, inf}}, program->explained.bars));
}

TEST(ProgramEdgeCase, EdgesAboveTheThresholdAreListedOutsideEveryAtom) {
  const auto graph = testing_support::graph_of(7, two_squares(3.0));
  const auto program = compiled(graph, program_parameters(2.5));
  ASSERT_TRUE(program.has_value());
  // (0, 6) is the fourth listed edge.
  const std::vector<bool> membership{true, true, true, false, true, true, true, true};
  EXPECT_EQ(program->listed_edges[3], (EdgeKey{0, 6}));
  EXPECT_EQ(program->membership, membership);
  for (const auto& atom : program->atoms)
    EXPECT_EQ(std::count(atom.edges.begin(), atom.edges.end(), EdgeKey{0, 6}), 0);
}

// --- parts rebuilt ---

TEST(ProgramParts, RebuiltFromCompiledPartsRecountsTheSeparators) {
  struct Expected {
    std::vector<Triplet> edges;
    std::uint64_t n, separator_vertices, separator_splits, widest;
  };
  for (const Expected& expected : {Expected{two_squares(2.0), 7, 1, 0, 1}, Expected{three_ears(), 8, 0, 1, 2}}) {
    const auto graph = testing_support::graph_of(expected.n, expected.edges);
    const auto program = compiled(graph, program_parameters(std::nullopt));
    ASSERT_TRUE(program.has_value());
    const PersistenceProgram rebuilt = PersistenceProgram::from_verified_parts(
        graph, program->params, limits(), program->atoms, program->atom_states, program->explained);
    ProgramSummary summary = program->summary;
    summary.separator_vertices = expected.separator_vertices;
    summary.separator_splits = expected.separator_splits;
    summary.widest_separator = expected.widest;
    summary.separator_candidates = 0;
    summary.separator_search_complete = true;
    PersistenceProgram like = *program;
    like.summary = summary;
    expect_same_program(like, rebuilt);
    EXPECT_EQ(rebuilt.params.max_dim, 1u);
    EXPECT_EQ(rebuilt.graph.edges(), graph.edges());
  }
}

// --- refusals ---

TEST(ProgramRefusal, MaxDimOtherThanOne) {
  const auto graph = testing_support::graph_of(7, two_squares(2.0));
  for (std::uint64_t max_dim : {0u, 2u}) {
    RipsParameters parameters = program_parameters(std::nullopt);
    parameters.max_dim = max_dim;
    EXPECT_EQ(testing_support::outcome(compiled(graph, parameters)),
              "invalid input: a persistence program requires max_dim equal to 1");
  }
}

TEST(ProgramRefusal, NegativeThresholdIsTheBlockSearchs) {
  const auto graph = testing_support::graph_of(7, two_squares(2.0));
  EXPECT_EQ(testing_support::outcome(compiled(graph, program_parameters(-1.0))),
            "invalid input: threshold must be non-negative, got -1");
}

TEST(ProgramRefusal, FailingAtomNamesTheAtlas) {
  const auto graph = testing_support::graph_of(7, two_squares(2.0));
  certificate::CertificateLimits small = limits();
  small.max_edges = 3;
  const auto program = PersistenceProgram::compile(graph, program_parameters(std::nullopt), small);
  ASSERT_FALSE(program.has_value());
  EXPECT_TRUE(program.error().display().starts_with("invalid input: atlas artifact: "))
      << program.error().display();
}

// No early refusal of a -0.0 threshold: a forest compiles at it, and a cyclic
// atom's atlas artifact refuses it in its structural check.
TEST(ProgramRefusal, NegativeZeroThresholdMeetsTheAtomsArtifact) {
  const auto forest = testing_support::graph_of(3, {{0, 1, 0.0}, {1, 2, 1.0}});
  const auto program = compiled(forest, program_parameters(-0.0));
  ASSERT_TRUE(program.has_value()) << program.error().display();
  EXPECT_EQ(program->membership, (std::vector<bool>{true, false}));
  EXPECT_EQ(program->components, 2u);
  const auto square = testing_support::graph_of(
      5, {{0, 1, 0.0}, {1, 2, 0.0}, {2, 3, 0.0}, {0, 3, 0.0}, {3, 4, 1.0}});
  EXPECT_EQ(testing_support::outcome(compiled(square, program_parameters(-0.0))),
            "invalid input: atlas artifact: threshold must be canonical and non-negative, got -0");
  EXPECT_EQ(testing_support::outcome(compiled(square, program_parameters(0.0))), "ok");
}

// A run's reference diagram is kept by the graph's address: a graph made
// where another one stood reads the other's diagram, which the cross-check
// tells from the composed one.
TEST(ProgramRefusal, CrossCheckShowsBothDiagrams) {
  const RipsParameters parameters = program_parameters(std::nullopt);
  pipeline::Run run(parameters);
  std::optional<SparseDistanceMatrix> place;
  place.emplace(testing_support::graph_of(2, {{0, 1, 1.0}}));
  ASSERT_TRUE(run.reference(*place).has_value());
  place.reset();
  place.emplace(testing_support::graph_of(2, {{0, 1, 0.5}}));
  EXPECT_EQ(testing_support::outcome(PersistenceProgram::compile(run, *place, limits())),
            "invalid input: compositional and monolithic diagrams differ: expected "
            "[Bar { dim: 0, birth: 0.0, death: 1.0 }, Bar { dim: 0, birth: 0.0, death: inf }], got "
            "[Bar { dim: 0, birth: 0.0, death: 0.5 }, Bar { dim: 0, birth: 0.0, death: inf }]");
}

// The atoms' runs are their own: a program compiled on the caller's run
// leaves the run's reference that of the caller's graph, and each atom reads
// its own local graph's, though local graphs are made one after another.
TEST(ProgramRun, AtomsDoNotReadTheCallersReference) {
  const auto graph = testing_support::graph_of(8, three_ears());
  for (bool collapse : {false, true}) {
    RipsParameters parameters = program_parameters(std::nullopt, 3, 8);
    parameters.collapse_edges = collapse;
    pipeline::Run run(parameters);
    const auto program = PersistenceProgram::compile(run, graph, limits());
    ASSERT_TRUE(program.has_value()) << program.error().display();
    ASSERT_TRUE(run.reference(graph).has_value());
    EXPECT_TRUE(same_bars(*run.reference(graph), program->explained.bars));
    const auto alone = compiled(graph, program_parameters(std::nullopt, 3, 1));
    ASSERT_TRUE(alone.has_value());
    expect_same_program(*alone, *program);
  }
}

// --- stops and memory ---

TEST(ProgramInterrupt, CompileStopsAtEveryPoll) {
  const auto graph = testing_support::graph_of(8, three_ears());
  testing_support::expect_stops_at_every_poll(
      [&] { return compiled(graph, program_parameters(std::nullopt)); });
}

TEST(ProgramMemory, EveryAllocationFailureLeavesCompileAsBadAlloc) {
  const auto graph =
      testing_support::graph_of(5, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {0, 3, 2.0}, {3, 4, 0.5}});
  std::optional<Result<PersistenceProgram>> last;
  const std::uint64_t allocations = testing_support::fail_each_allocation(
      [&] { last = compiled(graph, program_parameters(std::nullopt)); });
  EXPECT_GT(allocations, 100u);
  ASSERT_TRUE(last && last->has_value());
  EXPECT_EQ((*last)->explained.spaces.size(), 1u);
}

}  // namespace kyven::program::compile_tests
