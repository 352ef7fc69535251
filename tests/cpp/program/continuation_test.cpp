/*
 * Checks how the basis classes of old spaces are followed into new ones: classes with equal
 * cocycle term lists are linked, linked spaces are gathered into one record, and the ranks and
 * number of links decide its kind. Small builders make spaces whose identities order like plain
 * numbers, so the expected records can be written by hand. Random spaces are then compared with a
 * slow reference, and shuffled inputs show that the order in which spaces and classes are given
 * does not change the result beyond the order of its lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program/continuation.hpp"
#include "support/case_name.hpp"

// Cases of their own namespace, so that a unity batch builds them beside
// the other program tests.
namespace kyven::program::continuation_tests {

using kyven::classes::BasisClassId;
using kyven::classes::CocycleTerm;
using kyven::classes::IntervalGroupId;
using kyven::classes::PersistentClass;
using kyven::classes::PersistentClassSpace;
using kyven::program::BasisTransport;
using kyven::program::ClassContinuation;
using kyven::program::ClassContinuationKind;
using kyven::program::continuation::basis_terms;
using kyven::program::continuation::class_continuation;
using kyven::testing_support::CaseName;
using Kind = ClassContinuationKind;
using Terms = std::vector<CocycleTerm>;

// An identity whose bytes order as the number: ids of old spaces, new spaces
// and classes are told apart by the tag in the first byte.
kyven::bytes::Digest id(std::uint8_t tag, std::uint64_t number) {
  // The number is written with its highest byte first, because digests are compared from the
  // front. For 258 the last two of the eight bytes become 1 and 2; with the lowest byte first, 256
  // would order before 1.
  kyven::bytes::Digest digest;
  digest.bytes[0] = tag;
  for (int k = 0; k < 8; ++k) digest.bytes[1 + k] = static_cast<std::uint8_t>(number >> (56 - 8 * k));
  return digest;
}

// A space of the given basis term lists, named by tag and number; its
// classes by tag + 1 and number * 100 + basis position.
PersistentClassSpace space(std::uint8_t tag, std::uint64_t number, const std::vector<Terms>& basis) {
  // Old space 1 with a single class gives that class the number 100, and a second one would get
  // 101. Class numbers of different spaces stay apart as long as a basis has at most 100 entries.
  PersistentClassSpace s;
  s.id = id(tag, number);
  for (std::uint64_t k = 0; k < basis.size(); ++k) {
    PersistentClass c;
    c.group_id = s.id;
    c.id = id(static_cast<std::uint8_t>(tag + 1), number * 100 + k);
    c.index = k;
    c.cocycle.terms = basis[k];
    s.classes.push_back(c);
  }
  return s;
}

// Old spaces use tag 1 and their classes 2, new spaces tag 3 and their classes 4, so no identity
// can occur in two roles.
PersistentClassSpace old_space(std::uint64_t n, const std::vector<Terms>& basis) {
  return space(1, n, basis);
}
PersistentClassSpace new_space(std::uint64_t n, const std::vector<Terms>& basis) {
  return space(3, n, basis);
}

// The lists are chosen to be close to each other: t01 is a prefix of t01_12, and t01_2 has the
// same edge with another coefficient. A comparison that looked at edges alone or stopped at the
// shorter list would confuse them.
const Terms t01{{0, 1, 1}};
const Terms t02{{0, 2, 1}};
const Terms t12{{1, 2, 1}};
const Terms t01_12{{0, 1, 1}, {1, 2, 1}};
const Terms t01_2{{0, 1, 2}};

// The records written down as the algorithm reads, over term lists as
// vectors and components by repeated relabelling: the reference.
std::vector<ClassContinuation> reference(const std::vector<PersistentClassSpace>& olds,
                                         const std::vector<PersistentClassSpace>& news) {
  // Spaces are numbered as nodes of one graph, the old ones from 0 to a - 1 and the new ones from
  // a onwards. New space j is therefore node a + j throughout.
  const std::uint64_t a = olds.size();
  const std::uint64_t b = news.size();
  std::map<Terms, std::vector<std::pair<std::uint64_t, BasisClassId>>> old_index;
  std::map<Terms, std::vector<std::pair<std::uint64_t, BasisClassId>>> new_index;
  for (std::uint64_t s = 0; s < a; ++s)
    for (const auto& c : olds[s].classes) old_index[c.cocycle.terms].push_back({s, c.id});
  for (std::uint64_t s = 0; s < b; ++s)
    for (const auto& c : news[s].classes) new_index[c.cocycle.terms].push_back({s, c.id});
  // Each space starts as its own component, labelled by its node number. The flag beside it tells
  // a space without any link from the smallest node of a real component, which the label alone
  // would not show.
  std::vector<std::uint64_t> label(a + b);
  std::iota(label.begin(), label.end(), 0);
  std::vector<bool> linked(a + b, false);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<BasisTransport>> found;
  for (const auto& [terms, from] : old_index) {
    if (!new_index.count(terms)) continue;
    for (const auto& [i, old_id] : from) {
      for (const auto& [j, new_id] : new_index.at(terms)) {
        linked[i] = linked[a + j] = true;
        found[{i, j}].push_back({old_id, new_id, 1});
        // The two labels are read before the loop because the loop overwrites them. With two old
        // spaces, linking old 1 to new 0 joins labels 1 and 2, and every node labelled 2 becomes
        // 1. A component thus ends up labelled by its smallest node.
        const std::uint64_t keep = std::min(label[i], label[a + j]);
        const std::uint64_t drop = std::max(label[i], label[a + j]);
        for (auto& l : label)
          if (l == drop) l = keep;
      }
    }
  }
  std::vector<ClassContinuation> records;
  std::set<std::uint64_t> labels;
  // Spaces without a link are left out here, since they become deaths and births further down.
  for (std::uint64_t node = 0; node < a + b; ++node)
    if (linked[node]) labels.insert(label[node]);
  for (const std::uint64_t l : labels) {
    ClassContinuation r;
    std::uint64_t old_rank = 0, new_rank = 0, o = 0, n = 0;
    // A set, because a class listed twice under one id pushes the same transport twice, and it has
    // to count once. It also puts the transports in sorted order.
    std::set<BasisTransport> distinct;
    for (std::uint64_t i = 0; i < a; ++i) {
      if (label[i] != l) continue;
      // Groups are added in the order of the input, not by identity. The sorting below orders
      // whole records and leaves these lists as they are.
      r.old_groups.push_back(olds[i].id);
      old_rank += olds[i].classes.size();
      ++o;
      // Going through the old spaces is enough to collect the transports of the component, because
      // each transport starts in an old space and ends in a new one with the same label.
      for (std::uint64_t j = 0; j < b; ++j)
        if (found.count({i, j}))
          for (const auto& t : found.at({i, j})) distinct.insert(t);
    }
    for (std::uint64_t j = 0; j < b; ++j) {
      if (label[a + j] != l) continue;
      r.new_groups.push_back(news[j].id);
      new_rank += news[j].classes.size();
      ++n;
    }
    r.transports.assign(distinct.begin(), distinct.end());
    // A clean kind needs as many distinct transports as there are old classes and as many as there
    // are new ones. An old space of rank 2 with one class found again has one transport and is
    // ambiguous; two equal classes on each side give four transports against ranks of 2 and are
    // ambiguous too.
    const std::uint64_t t = distinct.size();
    if (old_rank != t || new_rank != t) r.kind = Kind::Ambiguous;
    else if (o == 1 && n == 1) r.kind = Kind::Isomorphism;
    else if (o == 1) r.kind = Kind::Split;
    else if (n == 1) r.kind = Kind::Merge;
    else r.kind = Kind::Mixing;
    records.push_back(r);
  }
  // A space that shares no term list with the other side gets a record of its own, with one group
  // and no transports.
  for (std::uint64_t i = 0; i < a; ++i)
    if (!linked[i]) records.push_back({{olds[i].id}, {}, {}, Kind::Death});
  for (std::uint64_t j = 0; j < b; ++j)
    if (!linked[a + j]) records.push_back({{}, {news[j].id}, {}, Kind::Birth});
  // Records are ordered by their old groups and then by their new groups. Births have an empty old
  // list, which orders before any other, so they come first and are sorted among themselves by
  // identity.
  std::stable_sort(records.begin(), records.end(), [](const auto& x, const auto& y) {
    return std::tie(x.old_groups, x.new_groups) < std::tie(y.old_groups, y.new_groups);
  });
  return records;
}

struct EdgeCase {
  std::string name;
  std::vector<PersistentClassSpace> olds;
  std::vector<PersistentClassSpace> news;
  std::vector<ClassContinuation> expected;

  // GoogleTest finds this function when it prints a parameter, so a failing case shows its name
  // instead of the bytes of its spaces.
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

// The space with its one class listed a second time.
PersistentClassSpace twice(PersistentClassSpace s) {
  // The copy keeps the identity of the first class, so the space counts as rank 2 with a single
  // distinct class. Appending an element of the same vector is allowed by the standard even when
  // the storage has to grow.
  s.classes.push_back(s.classes.front());
  return s;
}

class ContinuationEdgeCaseTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(ContinuationEdgeCaseTest, GivesTheRecords) {
  const EdgeCase& c = GetParam();
  EXPECT_EQ(class_continuation(c.olds, c.news), c.expected);
}

// The arguments are class numbers, a hundred times the space number plus the basis position.
// move(1, 100) leads from the second class of old space 0 to the first class of new space 1.
BasisTransport move(std::uint64_t old_class, std::uint64_t new_class) {
  return {id(2, old_class), id(4, new_class), 1};
}

// Split shows how to read a case: t01 is first in the old basis and is the sole class of new space
// 1, giving move(0, 100), while t02 gives move(1, 0). Two transports meet ranks of 2 and 2 with
// one old space and two new ones. In Mixing three transports meet ranks of 3 and 3 with two spaces
// on each side. Inputs in falling order, as in OnlyOld, show that records are sorted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuationEdgeCaseTest,
    testing::Values(
        EdgeCase{"BothEmpty", {}, {}, {}},
        // Births sort by their identity, after nothing old.
        EdgeCase{"OnlyNew",
                 {},
                 {new_space(7, {t01}), new_space(2, {t02})},
                 {{{}, {id(3, 2)}, {}, Kind::Birth}, {{}, {id(3, 7)}, {}, Kind::Birth}}},
        EdgeCase{"OnlyOld",
                 {old_space(5, {t01}), old_space(4, {t02})},
                 {},
                 {{{id(1, 4)}, {}, {}, Kind::Death}, {{id(1, 5)}, {}, {}, Kind::Death}}},
        EdgeCase{"IdenticalLists",
                 {old_space(0, {t01, t02}), old_space(1, {t12})},
                 {new_space(0, {t01, t02}), new_space(1, {t12})},
                 {{{id(1, 0)}, {id(3, 0)}, {move(0, 0), move(1, 1)}, Kind::Isomorphism},
                  {{id(1, 1)}, {id(3, 1)}, {move(100, 100)}, Kind::Isomorphism}}},
        EdgeCase{"Split",
                 {old_space(0, {t01, t02})},
                 {new_space(0, {t02}), new_space(1, {t01})},
                 {{{id(1, 0)}, {id(3, 0), id(3, 1)}, {move(0, 100), move(1, 0)}, Kind::Split}}},
        EdgeCase{"Merge",
                 {old_space(0, {t02}), old_space(1, {t01})},
                 {new_space(0, {t01, t02})},
                 {{{id(1, 0), id(1, 1)}, {id(3, 0)}, {move(0, 1), move(100, 0)}, Kind::Merge}}},
        EdgeCase{"Mixing",
                 {old_space(0, {t01, t02}), old_space(1, {t12})},
                 {new_space(0, {t01}), new_space(1, {t02, t12})},
                 {{{id(1, 0), id(1, 1)},
                   {id(3, 0), id(3, 1)},
                   {move(0, 0), move(1, 100), move(100, 101)},
                   Kind::Mixing}}},
        // One class of two reappears: old rank 2, one transport.
        EdgeCase{"PartlyMatched",
                 {old_space(0, {t01, t01_12})},
                 {new_space(0, {t01})},
                 {{{id(1, 0)}, {id(3, 0)}, {move(0, 0)}, Kind::Ambiguous}}},
        // A new class without partner: new rank 2, one transport.
        EdgeCase{"NewClassUnmatched",
                 {old_space(0, {t01})},
                 {new_space(0, {t01, t12})},
                 {{{id(1, 0)}, {id(3, 0)}, {move(0, 0)}, Kind::Ambiguous}}},
        // One class listed twice under one id is matched once.
        EdgeCase{"RepeatedClass",
                 {twice(old_space(0, {t01}))},
                 {new_space(0, {t01})},
                 {{{id(1, 0)}, {id(3, 0)}, {move(0, 0)}, Kind::Ambiguous}}},
        // Equal term lists on both sides: four transports, ranks 2.
        EdgeCase{"RepeatedTerms",
                 {old_space(0, {t01}), old_space(1, {t01})},
                 {new_space(0, {t01}), new_space(1, {t01})},
                 {{{id(1, 0), id(1, 1)},
                   {id(3, 0), id(3, 1)},
                   {move(0, 0), move(0, 100), move(100, 0), move(100, 100)},
                   Kind::Ambiguous}}},
        // A coefficient and a longer list are other term lists.
        EdgeCase{"TermsMustBeEqual",
                 {old_space(0, {t01})},
                 {new_space(0, {t01_2}), new_space(1, {t01_12})},
                 {{{}, {id(3, 0)}, {}, Kind::Birth},
                  {{}, {id(3, 1)}, {}, Kind::Birth},
                  {{id(1, 0)}, {}, {}, Kind::Death}}}),
    CaseName{});

TEST(ContinuationTest, BasisTermsKeepSpaceThenBasisOrder) {
  const std::vector<PersistentClassSpace> spaces{old_space(0, {t02, t01}), old_space(1, {t01})};
  const auto index = basis_terms(spaces);
  // Three classes share two distinct term lists, since t01 occurs in both spaces.
  ASSERT_EQ(index.size(), 2u);
  // t01 orders before t02; a prefix before its extension.
  auto first = index.begin();
  EXPECT_TRUE(std::equal(first->first.begin(), first->first.end(), t01.begin(), t01.end()));
  // t01 stands second in space 0 and first in space 1, hence the class numbers 1 and 100. The
  // entries are listed by space, not by position in the basis.
  EXPECT_EQ(first->second, (std::vector<kyven::program::continuation::BasisEntry>{
                               {0, id(2, 1)}, {1, id(2, 100)}}));
  // The longer list is given first, so the order of the index cannot come from the order of the
  // input: t01 is the second class, number 1, and still leads.
  const std::vector<PersistentClassSpace> nested{old_space(0, {t01_12, t01})};
  EXPECT_EQ(basis_terms(nested).begin()->second.front().id, id(2, 1));
}

// Random spaces over a few short term lists, so that lists repeat within
// and across spaces and every kind of component occurs.
std::vector<PersistentClassSpace> random_spaces(std::mt19937_64& random, std::uint8_t tag,
                                                std::uint64_t count) {
  const std::vector<Terms> pool{t01, t02, t12, t01_12, t01_2, {{0, 3, 1}}, {{2, 3, 1}}};
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  // The rank starts at 1, so no space is empty. Entries are drawn with repetition, and one basis
  // can hold the same list twice under different class ids.
  std::uniform_int_distribution<int> rank(1, 3);
  std::vector<PersistentClassSpace> spaces;
  for (std::uint64_t s = 0; s < count; ++s) {
    std::vector<Terms> basis;
    for (int k = rank(random); k > 0; --k) basis.push_back(pool[pick(random)]);
    // The numbers run 0, 62, 27, 89, 54 for the first five spaces. They are distinct because 97 is
    // prime and does not divide 7919, and out of order so that input order and identity order
    // differ.
    spaces.push_back(space(tag, (s * 7919) % 97, basis));
  }
  return spaces;
}

TEST(ContinuationTest, MatchesTheReferenceOnRandomSpaces) {
  // The seed is fixed so that a failing round can be repeated. The last check needs every kind to
  // turn up, so a change to the seed, the number of rounds or the pool can make it fail without
  // any change in the algorithm.
  std::mt19937_64 random(54);
  std::map<Kind, int> kinds;
  for (int round = 0; round < 400; ++round) {
    // Zero is included, so rounds with one side empty or both occur, where a record can be just a
    // birth or a death.
    std::uniform_int_distribution<std::uint64_t> count(0, 5);
    const auto olds = random_spaces(random, 1, count(random));
    const auto news = random_spaces(random, 3, count(random));
    const auto records = class_continuation(olds, news);
    ASSERT_EQ(records, reference(olds, news)) << "round " << round;
    for (const auto& r : records) ++kinds[r.kind];
  }
  // The draw reaches every kind.
  EXPECT_EQ(kinds.size(), 7u);
}

// Records with their group lists as sets, in one order: what must not depend
// on the order the spaces and their classes are given in.
std::vector<ClassContinuation> normalised(std::vector<ClassContinuation> records) {
  // The lists inside a record have to be sorted before the records themselves, because the records
  // are ordered by those lists. The transports are left untouched, so they must already come in an
  // order that does not depend on the input.
  for (auto& r : records) {
    std::sort(r.old_groups.begin(), r.old_groups.end());
    std::sort(r.new_groups.begin(), r.new_groups.end());
  }
  std::sort(records.begin(), records.end(), [](const auto& x, const auto& y) {
    return std::tie(x.old_groups, x.new_groups) < std::tie(y.old_groups, y.new_groups);
  });
  return records;
}

TEST(ContinuationTest, PermutedInputsGiveTheSameRecords) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 100; ++round) {
    auto olds = random_spaces(random, 1, 4);
    auto news = random_spaces(random, 3, 4);
    // The result for the original order is taken first, because the spaces are shuffled in place.
    const auto before = class_continuation(olds, news);
    std::shuffle(olds.begin(), olds.end(), random);
    std::shuffle(news.begin(), news.end(), random);
    // A class takes its identity and terms along when it moves, while its index field keeps the
    // earlier position. The records therefore must not depend on where a class stands in its
    // basis.
    for (auto& s : olds) std::shuffle(s.classes.begin(), s.classes.end(), random);
    for (auto& s : news) std::shuffle(s.classes.begin(), s.classes.end(), random);
    // Both sides are normalised, since the group lists of the unshuffled result follow its input
    // order as well.
    ASSERT_EQ(normalised(class_continuation(olds, news)), normalised(before)) << round;
  }
}

TEST(ContinuationTest, KindTexts) {
  // The texts stand in the order of the enumerators' numeric values, which ties the two together:
  // moving an enumerator changes which text is expected for it.
  const std::vector<std::string> texts{"isomorphism", "split", "merge",   "mixing",
                                       "birth",       "death", "ambiguous"};
  for (std::uint8_t k = 0; k < texts.size(); ++k) {
    EXPECT_EQ(kind_text(static_cast<Kind>(k)), texts[k]);
  }
}

}  // namespace kyven::program::continuation_tests
