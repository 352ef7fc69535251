#include "common/atlas_records.hpp"

#include <cmath>
#include <limits>

#include "atlas/persistence.hpp"
#include "common/failure.hpp"
#include "common/records.hpp"

namespace kyven::bindings::common::atlas_records {

namespace {

// The collector stays off while a result is made: its containers are new
// and hold nothing a cycle could pass through, so collecting among them
// would only read them again and again.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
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
  for (std::size_t k = 0; k < digest.bytes.size(); ++k) {
    text[2 * k] = digits[digest.bytes[k] >> 4];
    text[2 * k + 1] = digits[digest.bytes[k] & 0xF];
  }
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
    if (made == nullptr) {
      return nullptr;
    }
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
  return PyUnicode_FromString(kind == Kind::Edge ? "edge" : kind == Kind::Tied ? "tied" : "essential");
}

// A new tuple of the objects, each borrowed.
template <class... Objects>
PyObject* pack(Objects... objects) {
  return PyTuple_Pack(sizeof...(Objects), objects...);
}

PyObject* real_or_none(double value) {
  if (value == std::numeric_limits<double>::infinity()) {
    return Py_NewRef(Py_None);
  }
  return PyFloat_FromDouble(value);
}

}  // namespace

bool AtlasRecords::make(const ::kyven::atlas::PersistenceAtlas& atlas) {
  generation_.reset();
  for (auto* parts : {&lineages_, &birth_labels_, &birth_edges_, &death_labels_, &death_edges_,
                      &terms_, &moduli_, &birth_vertices_, &death_vertices_}) {
    parts->clear();
  }
  const std::size_t spaces = std::min(atlas.explained.spaces.size(), atlas.space_formulas.size());
  const auto keep = [](std::vector<Ref>& parts, PyObject* made) {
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
      death_vertices_.emplace_back(pair.death_vertices ? vertex_tuple(*pair.death_vertices)
                                                       : nullptr);
      if (pair.death_vertices && !death_vertices_.back()) {
        return false;
      }
    }
  }
  return true;
}

PyObject* AtlasRecords::result(const ::kyven::atlas::PersistenceAtlas& atlas,
                               std::uint64_t generation,
                               const ::kyven::atlas::AtlasValues& values) {
  try {
    if (generation_ != generation) {
      if (!make(atlas)) {
        return nullptr;
      }
      generation_ = generation;
    }
    const std::size_t spaces = values.space_bars.size();
    if (spaces != lineages_.size()) {
      PyErr_SetString(PyExc_RuntimeError, "atlas records were made for another atlas");
      return nullptr;
    }
    CollectorPause pause;
    Ref bars(records::bar_list(values.bars));
    Ref space_list(PyList_New(static_cast<Py_ssize_t>(spaces)));
    Ref gradient_list(PyList_New(static_cast<Py_ssize_t>(spaces)));
    if (!bars || !space_list || !gradient_list) {
      return nullptr;
    }
    std::size_t next_class = 0;
    std::size_t next_pair = 0;
    for (std::size_t i = 0; i < spaces; ++i) {
      const classes::PersistentClassSpace& space = atlas.explained.spaces[i];
      const core::model::Bar& bar = values.space_bars[i];
      Ref group(hex_text(values.space_ids[i]));
      Ref birth(PyFloat_FromDouble(bar.birth));
      Ref death(real_or_none(bar.death));
      Ref scale(PyFloat_FromDouble(values.scales[i]));
      Ref classes(PyList_New(static_cast<Py_ssize_t>(space.classes.size())));
      Ref pairs(PyList_New(static_cast<Py_ssize_t>(space.critical_pairs.size())));
      if (!group || !birth || !death || !scale || !classes || !pairs) {
        return nullptr;
      }
      for (std::size_t k = 0; k < space.classes.size(); ++k, ++next_class) {
        Ref id(hex_text(values.class_ids[next_class]));
        Ref index(integer(k));
        Ref terms(PySequence_List(terms_[next_class].get()));
        if (!id || !index || !terms) {
          return nullptr;
        }
        PyObject* record = pack(group.get(), id.get(), index.get(), birth.get(), death.get(),
                                moduli_[next_class].get(), scale.get(), terms.get());
        if (record == nullptr) {
          return nullptr;
        }
        PyList_SetItem(classes.get(), static_cast<Py_ssize_t>(k), record);
      }
      for (std::size_t k = 0; k < space.critical_pairs.size(); ++k, ++next_pair) {
        const auto& [birth_value, death_value] = values.critical_values[next_pair];
        Ref vertices(PySequence_List(birth_vertices_[next_pair].get()));
        Ref value(PyFloat_FromDouble(birth_value));
        Ref ending;
        if (death_vertices_[next_pair]) {
          Ref death_list(PySequence_List(death_vertices_[next_pair].get()));
          Ref death_real(PyFloat_FromDouble(death_value));
          if (!death_list || !death_real) {
            return nullptr;
          }
          ending = Ref(pack(death_list.get(), death_real.get()));
        } else {
          ending = Ref(Py_NewRef(Py_None));
        }
        if (!vertices || !value || !ending) {
          return nullptr;
        }
        PyObject* pair = pack(vertices.get(), value.get(), ending.get());
        if (pair == nullptr) {
          return nullptr;
        }
        PyList_SetItem(pairs.get(), static_cast<Py_ssize_t>(k), pair);
      }
      PyObject* record = pack(lineages_[i].get(), group.get(), birth.get(), death.get(),
                              classes.get(), pairs.get());
      if (record == nullptr) {
        return nullptr;
      }
      PyList_SetItem(space_list.get(), static_cast<Py_ssize_t>(i), record);
      Ref birth_edges(PySequence_List(birth_edges_[i].get()));
      Ref death_edges(PySequence_List(death_edges_[i].get()));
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
    return pack(bars.get(), space_list.get(), gradient_list.get());
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

}  // namespace kyven::bindings::common::atlas_records
