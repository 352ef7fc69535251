#include <algorithm>
#include <optional>

#include "classes/canonical.hpp"
#include "classes/validation.hpp"
#include "core/cancel.hpp"
#include "core/order.hpp"
#include "engine/combinadic.hpp"
#include "zp/vector.hpp"

namespace kyven::classes::canonical {

Result<std::vector<CocycleTerm>> normalize_map(const EdgeSums& map, std::uint32_t modulus) {
  // Arithmetic mod p needs a field; a modulus of 0 would divide by zero.
  if (auto field = validation::check_modulus(modulus); !field) {
    return fail(std::move(field.error()));
  }
  const std::uint64_t p = modulus;
  std::vector<CocycleTerm> terms;
  terms.reserve(map.size());
  map.for_each([&](const std::pair<std::uint64_t, std::uint64_t>& edge, std::uint64_t sum) {
    if (sum % p != 0) {
      terms.push_back({edge.first, edge.second, static_cast<std::uint32_t>(sum % p)});
    }
  });
  if (terms.empty()) {
    return fail(Error::invalid_input("H1 reduction produced an empty representative"));
  }
  std::sort(terms.begin(), terms.end());
  zp::monic(terms, p);
  return terms;
}

namespace {

// One raw class made canonical: its bar, its representative and its pair.
struct Triple {
  Bar bar{};
  Cocycle cocycle;
  CriticalPair pair;
};

bool same_bar(const Bar& a, const Bar& b) {
  return a.dim == b.dim && core::order::same_bits(a.birth, b.birth) &&
         core::order::same_bits(a.death, b.death);
}

// Birth, death (total order of floats), then the critical pair.
bool triple_less(const Triple& a, const Triple& b) {
  if (const int birth = core::order::total_compare(a.bar.birth, b.bar.birth); birth != 0) {
    return birth < 0;
  }
  if (const int death = core::order::total_compare(a.bar.death, b.bar.death); death != 0) {
    return death < 0;
  }
  return critical_pair_order(a.pair, b.pair) < 0;
}

// The representative of a raw class: its terms up to the class's scale,
// summed per edge and made canonical; and its critical pair.
Result<Triple> make_triple(const engine::RawH1Class& raw, std::uint32_t modulus,
                           const engine::BinomialTable& binomial, std::uint64_t n,
                           EdgeSums& sums, std::vector<std::uint64_t>& vertices) {
  const std::uint64_t p = modulus;
  sums.clear();
  for (const auto& term : raw.terms) {
    if (!(term.diameter <= raw.scale)) {
      continue;
    }
    binomial.unrank(term.index, 1, n, vertices);
    std::uint64_t& sum = sums[{vertices[0], vertices[1]}];
    sum = (sum + term.coefficient % p) % p;
  }
  auto terms = normalize_map(sums, modulus);
  if (!terms) {
    return fail(std::move(terms.error()));
  }
  Triple triple;
  triple.bar = raw.bar;
  triple.cocycle = Cocycle{std::move(*terms), raw.scale, modulus};
  binomial.unrank(raw.birth_simplex.index, 1, n, vertices);
  triple.pair.birth_vertices = vertices;
  triple.pair.birth_value = raw.birth_simplex.diameter;
  if (raw.death_simplex) {
    binomial.unrank(raw.death_simplex->index, 2, n, vertices);
    triple.pair.death_vertices = vertices;
    triple.pair.death_value = raw.death_simplex->diameter;
  }
  return triple;
}

// The space of one interval group, its members in triple order; the active
// graph is at their scale.
Result<PersistentClassSpace> make_space(ActiveGraph& active, std::uint32_t modulus,
                                        const std::vector<Triple>& triples,
                                        std::span<const std::size_t> members) {
  std::vector<Cocycle> cocycles;
  std::vector<CriticalPair> pairs;
  cocycles.reserve(members.size());
  pairs.reserve(members.size());
  for (const std::size_t k : members) {
    cocycles.push_back(triples[k].cocycle);
    pairs.push_back(triples[k].pair);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const CriticalPair& a, const CriticalPair& b) {
    return critical_pair_order(a, b) < 0;
  });
  auto basis = canonical_space_basis(active, modulus, cocycles);
  if (!basis) {
    return fail(std::move(basis.error()));
  }
  if (basis->size() != members.size()) {
    return fail(Error::invalid_input("H1 interval group has multiplicity {} but class-space rank {}",
                                     members.size(), basis->size()));
  }
  PersistentClassSpace space;
  space.bar = triples[members.front()].bar;
  space.id = group_id(space.bar, modulus, *basis);
  space.critical_pairs = std::move(pairs);
  space.classes.reserve(basis->size());
  for (std::uint64_t i = 0; i < basis->size(); ++i) {
    Cocycle& cocycle = (*basis)[i];
    PersistentClass item;
    item.group_id = space.id;
    item.id = basis_class_id(space.id, i, cocycle);
    item.index = i;
    item.bar = space.bar;
    // Every basis cocycle has the group's scale, the active graph's.
    item.provenance = PersistentClassProvenance{active.digest(), item.id, space.bar,
                                                cocycle.scale, modulus};
    item.cocycle = std::move(cocycle);
    space.classes.push_back(std::move(item));
  }
  return space;
}

// The interval groups: the classes in triple order, each group a run of
// identical bars in it.
struct Groups {
  std::vector<std::size_t> order;
  // Group g is order[start[g] .. start[g + 1]).
  std::vector<std::size_t> start;

  std::size_t count() const { return start.size() - 1; }
  std::span<const std::size_t> members(std::size_t g) const {
    return {order.data() + start[g], start[g + 1] - start[g]};
  }
};

Groups interval_groups(const std::vector<Triple>& triples) {
  Groups groups;
  groups.order.resize(triples.size());
  for (std::size_t k = 0; k < triples.size(); ++k) {
    groups.order[k] = k;
  }
  std::stable_sort(groups.order.begin(), groups.order.end(), [&](std::size_t a, std::size_t b) {
    return triple_less(triples[a], triples[b]);
  });
  for (std::size_t at = 0; at < triples.size(); ++at) {
    if (at == 0 || !same_bar(triples[groups.order[at - 1]].bar, triples[groups.order[at]].bar)) {
      groups.start.push_back(at);
    }
  }
  groups.start.push_back(triples.size());
  return groups;
}

// The work of one scale: the classes to validate there and the groups whose
// members live there. Everything that reads the active graph at one scale
// shares it, so its forest and its digest are computed once per scale.
struct ScaleWork {
  double scale = 0.0;
  std::vector<std::size_t> classes;
  std::vector<std::size_t> groups;
};

// The work of every scale, scales in increasing order.
std::vector<ScaleWork> scale_work(const std::vector<Triple>& triples, const Groups& groups) {
  const std::size_t count = triples.size();
  // (the scale's order key, a class k or the group count + g)
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(count + groups.count());
  for (std::size_t k = 0; k < count; ++k) {
    keyed.emplace_back(core::order::total_key(triples[k].cocycle.scale), k);
  }
  for (std::size_t g = 0; g < groups.count(); ++g) {
    const double scale = triples[groups.members(g).front()].cocycle.scale;
    keyed.emplace_back(core::order::total_key(scale), count + g);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<ScaleWork> work;
  for (std::size_t at = 0; at < keyed.size(); ++at) {
    const std::size_t item = keyed[at].second;
    const std::size_t some_class = item < count ? item : groups.members(item - count).front();
    if (at == 0 || keyed[at].first != keyed[at - 1].first) {
      work.push_back(ScaleWork{triples[some_class].cocycle.scale, {}, {}});
    }
    if (item < count) {
      work.back().classes.push_back(item);
    } else {
      work.back().groups.push_back(item - count);
    }
  }
  return work;
}

// Where the runs of consecutive scales of about equal work begin (a scale
// reads its vertices and active edges), at most `runs` of them, and the end.
std::vector<std::uint64_t> run_starts(const std::vector<ScaleWork>& work, const ScaleIndex& index,
                                      std::uint64_t runs) {
  std::vector<std::uint64_t> starts{0};
  if (runs >= 2) {
    const std::uint64_t n = index.graph().n;
    std::vector<std::uint64_t> cost(work.size());
    std::uint64_t total = 0;
    for (std::uint64_t w = 0; w < work.size(); ++w) {
      cost[w] = n + index.active(work[w].scale).size();
      total += cost[w];
    }
    std::uint64_t sum = 0;
    for (std::uint64_t w = 0; w + 1 < work.size() && starts.size() < runs; ++w) {
      sum += cost[w];
      if (sum * runs >= total * starts.size()) {
        starts.push_back(w + 1);
      }
    }
  }
  starts.push_back(work.size());
  return starts;
}

}  // namespace

Result<std::vector<PersistentClassSpace>> canonical_spaces(
    const distances::SparseDistanceMatrix& graph, std::uint32_t modulus,
    std::vector<engine::RawH1Class> raw, core::pool::WorkerPool* pool) {
  auto binomial = engine::BinomialTable::create(graph.n, 3);
  if (!binomial) {
    return fail(std::move(binomial.error()));
  }
  if (auto field = validation::check_modulus(modulus); !field) {
    return fail(std::move(field.error()));
  }
  const std::size_t count = raw.size();
  std::vector<Triple> triples(count);
  // The first failure in the classes' given order decides, as if each class
  // were made canonical and validated in turn.
  std::vector<std::optional<Error>> class_errors(count);
  {
    EdgeSums sums;
    std::vector<std::uint64_t> vertices;
    for (std::size_t k = 0; k < count; ++k) {
      core::cancel::poll();
      auto triple = make_triple(raw[k], modulus, *binomial, graph.n, sums, vertices);
      if (triple) {
        triples[k] = std::move(*triple);
      } else {
        class_errors[k] = std::move(triple.error());
      }
    }
  }
  std::vector<engine::RawH1Class>().swap(raw);

  const Groups groups = interval_groups(triples);
  const std::vector<ScaleWork> work = scale_work(triples, groups);
  const ScaleIndex index(graph);
  std::vector<Result<PersistentClassSpace>> spaces(groups.count());
  // Each class and each group polls the call's cancellation: on a pool the
  // workers poll it too, so that no run of scales outlasts a stop.
  auto run = [&](ActiveGraph& active, std::uint64_t w) {
    core::cancel::poll();
    active.grow_to(work[w].scale);
    for (const std::size_t k : work[w].classes) {
      core::cancel::poll();
      if (!class_errors[k]) {
        if (auto valid = validation::validate_h1_cocycle(active, triples[k].cocycle); !valid) {
          class_errors[k] = std::move(valid.error());
        }
      }
    }
    for (const std::size_t g : work[w].groups) {
      core::cancel::poll();
      spaces[g] = make_space(active, modulus, triples, groups.members(g));
    }
  };
  // One active graph grows through each run of scales; no scale's outcome
  // depends on the run it falls in.
  const std::uint64_t runs =
      pool == nullptr ? 1 : std::min<std::uint64_t>(work.size(), 2 * pool->threads());
  const std::vector<std::uint64_t> starts = run_starts(work, index, runs);
  auto task = [&](std::uint64_t t) {
    if (starts[t] == starts[t + 1]) {
      return;
    }
    ActiveGraph active(index, work[starts[t + 1] - 1].scale);
    for (std::uint64_t w = starts[t]; w < starts[t + 1]; ++w) {
      run(active, w);
    }
  };
  if (starts.size() > 2) {
    pool->for_each_task(starts.size() - 1, task);
  } else {
    task(0);
  }

  for (auto& error : class_errors) {
    if (error) {
      return fail(std::move(*error));
    }
  }
  std::vector<PersistentClassSpace> result;
  result.reserve(groups.count());
  for (auto& space : spaces) {
    if (!space) {
      return fail(std::move(space.error()));
    }
    result.push_back(std::move(*space));
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const PersistentClassSpace& a, const PersistentClassSpace& b) {
                     return space_order(a, b) < 0;
                   });
  return result;
}

}  // namespace kyven::classes::canonical
