/*
 * Turns the values of one atlas evaluation into nested Python tuples and lists, reusing objects of
 * earlier calls where the data is unchanged. The driver is result: when the generation differs
 * from the stored one it has make rebuild the fixed parts, then it walks bars, spaces, classes and
 * critical pairs, comparing values with those last shown at the same position. The fixed parts lie
 * in flat vectors that run space after space, so make and result must visit classes and pairs in
 * the same order. A completed call replaces last_ and shown_ together, and previous lends last_
 * out between calls.
 */
#include "common/atlas_records.hpp"

#include <cmath>
#include <limits>

#include "atlas/persistence.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"
#include "core/order.hpp"

namespace kyven::bindings::common::atlas_records {

namespace {

// The collector stays off while a result is made: its containers are new
// and hold nothing a cycle could pass through, so collecting among them
// would only read them again and again.
class CollectorPause {
 public:
  // PyGC_Disable returns whether the collector was on before. A caller that had already switched
  // it off finds it still off afterwards, because the destructor enables it only for a nonzero
  // stored state.
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  // A copy would run the destructor a second time and could switch the collector back on while the
  // first pause is still meant to hold.
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_ != 0) {
      PyGC_Enable();
    }
  }

 private:
  int was_enabled_;
};

// The 64 lowercase hexadecimal digits of a digest, as records::hex_digest
// writes them, made without a std::string between.
PyObject* hex_text(const bytes::Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  char text[64];
  // Each byte gives two digits, high half first: 0xA7 gives index 10, 'a', then index 7, '7'. The
  // text has room for 32 bytes, the last of which fills positions 62 and 63.
  for (std::size_t k = 0; k < digest.bytes.size(); ++k) {
    text[2 * k] = digits[digest.bytes[k] >> 4];
    text[2 * k + 1] = digits[digest.bytes[k] & 0xF];
  }
  // The buffer has no terminating zero, so its length is passed explicitly.
  return PyUnicode_FromStringAndSize(text, sizeof(text));
}

// A tuple of n items, item(k) a new reference each; null with the exception
// set when one fails.
PyObject* tuple_of(std::size_t n, auto&& item) {
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!tuple) {
    return nullptr;
  }
  for (std::size_t k = 0; k < n; ++k) {
    PyObject* made = item(k);
    // Returning here lets the Ref drop the partly filled tuple along with the items already stored
    // in it.
    if (made == nullptr) {
      return nullptr;
    }
    // PyTuple_SetItem takes over the new reference, so made needs no release. It requires a tuple
    // that nobody else holds yet, which is why filling happens before release.
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), made);
  }
  return tuple.release();
}

PyObject* integer(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

// A tuple of (u, v) ints per edge.
PyObject* edge_tuple(const std::vector<::kyven::atlas::EdgeKey>& edges) {
  return tuple_of(edges.size(), [&](std::size_t k) {
    return tuple_of(2, [&](std::size_t side) { return integer(side == 0 ? edges[k].u : edges[k].v); });
  });
}

PyObject* vertex_tuple(const std::vector<std::uint64_t>& vertices) {
  return tuple_of(vertices.size(), [&](std::size_t k) { return integer(vertices[k]); });
}

PyObject* label(::kyven::atlas::EndpointSensitivity::Kind kind) {
  using Kind = ::kyven::atlas::EndpointSensitivity::Kind;
  // A kind that is neither Edge nor Tied gets the essential label.
  return PyUnicode_FromString(kind == Kind::Edge ? "edge" : kind == Kind::Tied ? "tied" : "essential");
}

// A new list of a tuple's items, made at its size in one step.
PyObject* list_of(PyObject* tuple) {
  const Py_ssize_t size = PyTuple_Size(tuple);
  if (size < 0) {
    return nullptr;
  }
  PyObject* list = PyList_New(size);
  if (list == nullptr) {
    return nullptr;
  }
  for (Py_ssize_t k = 0; k < size; ++k) {
    // PyTuple_GetItem lends its item while PyList_SetItem consumes one, hence the extra reference
    // between them. The copy is shallow: the list is new, its items stay shared with the tuple.
    PyList_SetItem(list, k, Py_NewRef(PyTuple_GetItem(tuple, k)));
  }
  return list;
}

// A new tuple of the objects, each borrowed.
template <class... Objects>
PyObject* pack(Objects... objects) {
  // PyTuple_Pack adds its own reference to each object, so the caller's references stay the
  // caller's to drop. A null must not be passed, which is why callers test their parts first.
  return PyTuple_Pack(sizeof...(Objects), objects...);
}

// A new tuple of the new references given, which it takes over; null with
// the exception set when one of them is.
PyObject* pack_owned(PyObject* a, PyObject* b, PyObject* c) {
  // All three are wrapped before the test, so that when one is null the others are still released.
  // On success the tuple holds its own references and the Refs drop theirs.
  Ref first(a);
  Ref second(b);
  Ref third(c);
  if (!first || !second || !third) {
    return nullptr;
  }
  return PyTuple_Pack(3, a, b, c);
}

PyObject* real_or_none(double value) {
  // Only positive infinity becomes None. This serves the death of a space; the bar tuples keep an
  // infinite death as the float inf.
  if (value == std::numeric_limits<double>::infinity()) {
    return Py_NewRef(Py_None);
  }
  return PyFloat_FromDouble(value);
}

}  // namespace

bool AtlasRecords::make(const ::kyven::atlas::PersistenceAtlas& atlas) {
  // The generation is cleared first so that a failure partway leaves none recorded, and the next
  // result call runs make again instead of using half-filled parts. The last values and objects go
  // too, since their positions belong to the parts being replaced.
  generation_.reset();
  last_.reset();
  shown_ = Shown{};
  for (auto* parts : {&lineages_, &birth_labels_, &birth_edges_, &death_labels_, &death_edges_,
                      &terms_, &moduli_, &birth_vertices_, &death_vertices_}) {
    parts->clear();
  }
  // Only spaces with both an explanation and a formula are made. With 5 of one and 4 of the other,
  // 4 are made, and result then refuses values that have 5 space bars.
  const std::size_t spaces = std::min(atlas.explained.spaces.size(), atlas.space_formulas.size());
  const auto keep = [](std::vector<Ref>& parts, PyObject* made) {
    // The object is stored even when null; the chains of conditions below stop at the first such
    // entry, with the Python exception already set.
    parts.emplace_back(made);
    return made != nullptr;
  };
  for (std::size_t i = 0; i < spaces; ++i) {
    const auto sensitivity = ::kyven::atlas::persistence::sensitivity_of(atlas.space_formulas[i]);
    if (!keep(lineages_, hex_text(sensitivity.lineage)) ||
        !keep(birth_labels_, label(sensitivity.birth.kind)) ||
        !keep(birth_edges_, edge_tuple(sensitivity.birth.edges)) ||
        !keep(death_labels_, label(sensitivity.death.kind)) ||
        !keep(death_edges_, edge_tuple(sensitivity.death.edges))) {
      return false;
    }
    for (const classes::PersistentClass& basis_class : atlas.explained.spaces[i].classes) {
      const auto& terms = basis_class.cocycle.terms;
      // One (u, v, coefficient) triple per term, chosen by field 0, 1 and 2. terms_ and moduli_
      // grow together, so a single running class index reads both.
      if (!keep(terms_, tuple_of(terms.size(),
                                 [&](std::size_t k) {
                                   return tuple_of(3, [&](std::size_t field) {
                                     return integer(field == 0   ? terms[k].u
                                                    : field == 1 ? terms[k].v
                                                                 : terms[k].coefficient);
                                   });
                                 })) ||
          !keep(moduli_, integer(basis_class.cocycle.modulus))) {
        return false;
      }
    }
    for (const classes::CriticalPair& pair : atlas.explained.spaces[i].critical_pairs) {
      if (!keep(birth_vertices_, vertex_tuple(pair.birth_vertices))) {
        return false;
      }
      // A null entry is legitimate here: it marks a pair without a death and keeps this vector
      // level with birth_vertices_. Null therefore counts as a failure only when the pair does
      // have death vertices.
      death_vertices_.emplace_back(pair.death_vertices ? vertex_tuple(*pair.death_vertices)
                                                       : nullptr);
      if (pair.death_vertices && !death_vertices_.back()) {
        return false;
      }
    }
  }
  return true;
}

std::shared_ptr<const ::kyven::atlas::AtlasValues> AtlasRecords::previous(
    std::uint64_t generation) const {
  // An empty generation_ equals no number, so the answer is null before the first result. It is
  // also null when make succeeded but no result was completed after it.
  return generation_ == generation ? last_ : nullptr;
}

PyObject* AtlasRecords::result(const ::kyven::atlas::PersistenceAtlas& atlas,
                               std::uint64_t generation,
                               std::shared_ptr<const ::kyven::atlas::AtlasValues> made) {
  using core::order::same_bits;
  try {
    // Only the number is compared, not the atlas, so an atlas with other fixed parts must come
    // with another generation. The number is stored after make succeeds, never before.
    if (generation_ != generation) {
      if (!make(atlas)) {
        return nullptr;
      }
      generation_ = generation;
    }
    const ::kyven::atlas::AtlasValues& values = *made;
    const std::size_t spaces = values.space_bars.size();
    // The fixed parts and the values are read with the same counters below, so their counts must
    // agree before the loops start; otherwise the indexing could run past the end of a vector.
    if (spaces != lineages_.size() || values.class_ids.size() != terms_.size() ||
        values.critical_values.size() != birth_vertices_.size()) {
      PyErr_SetString(PyExc_RuntimeError, "atlas records were made for another atlas");
      return nullptr;
    }
    // The previous result of this atlas: its objects serve every value that
    // kept its bits.
    const ::kyven::atlas::AtlasValues* last = last_.get();
    const auto same_bar = [](const core::model::Bar& a, const core::model::Bar& b) {
      return a.dim == b.dim && same_bits(a.birth, b.birth) && same_bits(a.death, b.death);
    };
    // into gains the object shown before when same, else a new one.
    const auto kept = [](std::vector<Ref>& into, bool same, PyObject* before, auto&& make_new) {
      // before is borrowed, so reuse takes a further reference, while a new object arrives owned.
      // An entry is added either way, which keeps positions in shown equal to positions in the
      // values.
      into.emplace_back(same ? Py_NewRef(before) : make_new());
      return into.back().get() != nullptr;
    };
    // The object shown before at position k of parts, when there is one:
    // the last values have as many spaces, classes and pairs as these.
    const auto shown_at = [&](const std::vector<Ref>& parts, std::size_t k) -> PyObject* {
      // Arguments are evaluated before kept decides, so this runs even when nothing can be reused.
      // After make shown_ is empty and must not be indexed.
      return last != nullptr ? parts[k].get() : nullptr;
    };
    // Declared ahead of shown and the lists, so that on every way out it is destroyed after them.
    CollectorPause pause;
    Shown shown;
    shown.bars.reserve(values.bars.size());
    shown.groups.reserve(spaces);
    shown.births.reserve(spaces);
    shown.deaths.reserve(spaces);
    shown.scales.reserve(spaces);
    shown.class_ids.reserve(values.class_ids.size());
    shown.pair_births.reserve(values.critical_values.size());
    shown.pair_deaths.reserve(values.critical_values.size());
    // The number of bars may differ between two results, and then no bar tuple is reused. With
    // equal counts, bars are compared place by place, not searched for.
    const bool bars_aligned = last != nullptr && last->bars.size() == values.bars.size();
    Ref bars(PyList_New(static_cast<Py_ssize_t>(values.bars.size())));
    if (!bars) {
      return nullptr;
    }
    for (std::size_t k = 0; k < values.bars.size(); ++k) {
      const core::model::Bar& bar = values.bars[k];
      const bool same = bars_aligned && same_bar(last->bars[k], bar);
      // shown_.bars is read only for a matching bar, since it may be empty or of another length.
      if (!kept(shown.bars, same, same ? shown_.bars[k].get() : nullptr, [&] {
            return pack_owned(integer(bar.dim), PyFloat_FromDouble(bar.birth),
                              PyFloat_FromDouble(bar.death));
          })) {
        return nullptr;
      }
      PyList_SetItem(bars.get(), static_cast<Py_ssize_t>(k), Py_NewRef(shown.bars.back().get()));
    }
    Ref space_list(PyList_New(static_cast<Py_ssize_t>(spaces)));
    Ref gradient_list(PyList_New(static_cast<Py_ssize_t>(spaces)));
    if (!space_list || !gradient_list) {
      return nullptr;
    }
    // These run on across spaces while k restarts in each: after 2 classes in space 0, the first
    // class of space 1 has k = 0 and next_class = 2.
    std::size_t next_class = 0;
    std::size_t next_pair = 0;
    for (std::size_t i = 0; i < spaces; ++i) {
      const classes::PersistentClassSpace& space = atlas.explained.spaces[i];
      const core::model::Bar& bar = values.space_bars[i];
      const bool same_group = last != nullptr && last->space_ids[i] == values.space_ids[i];
      // Each of the four objects is decided on its own, so a changed death still reuses group,
      // birth and scale. Deaths are compared before conversion; one that stays infinite reuses
      // None.
      if (!kept(shown.groups, same_group, shown_at(shown_.groups, i),
                [&] { return hex_text(values.space_ids[i]); }) ||
          !kept(shown.births, last != nullptr && same_bits(last->space_bars[i].birth, bar.birth),
                shown_at(shown_.births, i),
                [&] { return PyFloat_FromDouble(bar.birth); }) ||
          !kept(shown.deaths, last != nullptr && same_bits(last->space_bars[i].death, bar.death),
                shown_at(shown_.deaths, i),
                [&] { return real_or_none(bar.death); }) ||
          !kept(shown.scales, last != nullptr && same_bits(last->scales[i], values.scales[i]),
                shown_at(shown_.scales, i),
                [&] { return PyFloat_FromDouble(values.scales[i]); })) {
        return nullptr;
      }
      // Borrowed from shown. Growing its vectors moves the Refs, not the Python objects, so these
      // pointers hold through the inner loops.
      PyObject* group = shown.groups.back().get();
      PyObject* birth = shown.births.back().get();
      PyObject* death = shown.deaths.back().get();
      PyObject* scale = shown.scales.back().get();
      Ref classes(PyList_New(static_cast<Py_ssize_t>(space.classes.size())));
      Ref pairs(PyList_New(static_cast<Py_ssize_t>(space.critical_pairs.size())));
      if (!classes || !pairs) {
        return nullptr;
      }
      for (std::size_t k = 0; k < space.classes.size(); ++k, ++next_class) {
        const bool same_id = last != nullptr &&
                             last->class_ids[next_class] == values.class_ids[next_class];
        if (!kept(shown.class_ids, same_id, shown_at(shown_.class_ids, next_class),
                  [&] { return hex_text(values.class_ids[next_class]); })) {
          return nullptr;
        }
        Ref index(integer(k));
        Ref terms(list_of(terms_[next_class].get()));
        if (!index || !terms) {
          return nullptr;
        }
        PyObject* record = pack(group, shown.class_ids.back().get(), index.get(), birth, death,
                                moduli_[next_class].get(), scale, terms.get());
        if (record == nullptr) {
          return nullptr;
        }
        PyList_SetItem(classes.get(), static_cast<Py_ssize_t>(k), record);
      }
      for (std::size_t k = 0; k < space.critical_pairs.size(); ++k, ++next_pair) {
        const auto& [birth_value, death_value] = values.critical_values[next_pair];
        // Whether a pair dies is a fixed part, read from the null entry left by make; death_value
        // is used only when it does.
        const bool has_death = static_cast<bool>(death_vertices_[next_pair]);
        const auto* before = last != nullptr ? &last->critical_values[next_pair] : nullptr;
        if (!kept(shown.pair_births, before != nullptr && same_bits(before->first, birth_value),
                  shown_at(shown_.pair_births, next_pair),
                  [&] { return PyFloat_FromDouble(birth_value); })) {
          return nullptr;
        }
        if (has_death) {
          if (!kept(shown.pair_deaths,
                    before != nullptr && same_bits(before->second, death_value),
                    shown_at(shown_.pair_deaths, next_pair),
                    [&] { return PyFloat_FromDouble(death_value); })) {
            return nullptr;
          }
        } else {
          // The null holds the place, so that next_pair finds the right entry in the next call.
          shown.pair_deaths.emplace_back(nullptr);
        }
        Ref vertices(list_of(birth_vertices_[next_pair].get()));
        Ref ending;
        if (has_death) {
          Ref death_list(list_of(death_vertices_[next_pair].get()));
          if (!death_list) {
            return nullptr;
          }
          ending = Ref(pack(death_list.get(), shown.pair_deaths.back().get()));
        } else {
          ending = Ref(Py_NewRef(Py_None));
        }
        // ending is null when its pack failed, so this test covers that as well as a failed vertex
        // list.
        if (!vertices || !ending) {
          return nullptr;
        }
        PyObject* pair = pack(vertices.get(), shown.pair_births.back().get(), ending.get());
        if (pair == nullptr) {
          return nullptr;
        }
        PyList_SetItem(pairs.get(), static_cast<Py_ssize_t>(k), pair);
      }
      PyObject* record =
          pack(lineages_[i].get(), group, birth, death, classes.get(), pairs.get());
      if (record == nullptr) {
        return nullptr;
      }
      PyList_SetItem(space_list.get(), static_cast<Py_ssize_t>(i), record);
      Ref birth_edges(list_of(birth_edges_[i].get()));
      Ref death_edges(list_of(death_edges_[i].get()));
      if (!birth_edges || !death_edges) {
        return nullptr;
      }
      Ref birth_gradient(pack(birth_labels_[i].get(), birth_edges.get()));
      Ref death_gradient(pack(death_labels_[i].get(), death_edges.get()));
      if (!birth_gradient || !death_gradient) {
        return nullptr;
      }
      PyObject* gradient = pack(lineages_[i].get(), birth_gradient.get(), death_gradient.get());
      if (gradient == nullptr) {
        return nullptr;
      }
      PyList_SetItem(gradient_list.get(), static_cast<Py_ssize_t>(i), gradient);
    }
    PyObject* result = pack(bars.get(), space_list.get(), gradient_list.get());
    if (result != nullptr) {
      // Replaced only once the whole result exists, so a failure while building leaves the old
      // values and objects as a matching pair. After this, last may point to released values and
      // must not be used.
      last_ = std::move(made);
      shown_ = std::move(shown);
    }
    return result;
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace kyven::bindings::common::atlas_records
