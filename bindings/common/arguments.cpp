/*
 * Turns the Python arguments of a bound function into C++ values, setting a Python exception when
 * one does not fit. Bind first sorts the positional and keyword arguments into one slot per
 * parameter, and the from_python overloads then convert single objects. The overloads return false
 * with the exception set, and build compound values in a local so that a failed field leaves the
 * output alone. Float vectors and point clouds are first tried as a buffer that can be copied in
 * bulk, then read item by item as a sequence. note_argument works on an exception already set,
 * adding the name of the argument being processed.
 */
#include "common/arguments.hpp"

#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "kinetic/model.hpp"

namespace kyven::bindings::common::arguments {

namespace {

// TypeError "'{type}' object is not an instance of '{wanted}'".
bool wrong_type(PyObject* object, const char* wanted) {
  // When the type's name cannot be had, the exception from that lookup stays set instead of the
  // TypeError, so the caller still returns with an error pending.
  Ref name(PyType_GetName(Py_TYPE(object)));
  if (name) {
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), wanted);
  }
  // The constant false lets a converter refuse and leave in one statement: return wrong_type(...).
  return false;
}

// Recognises NumPy's boolean scalar by module and type name, so NumPy need not be imported or
// linked. A failed lookup counts as "not a NumPy bool" and its exception is cleared.
bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module(PyObject_GetAttrString(type, "__module__"));
  Ref name(PyType_GetName(Py_TYPE(object)));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  // __module__ can be any object, so it must be known to be a str before the ASCII comparison,
  // which requires one.
  return PyUnicode_Check(module.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0);
}

// An item format of the buffer protocol without its byte-order prefix.
const char* item_format(const Py_buffer& view) {
  // In the buffer protocol a null format means unsigned bytes, "B". The prefix is dropped so that
  // "<Zd" and "Zd" are both seen as complex.
  const char* format = view.format == nullptr ? "B" : view.format;
  if (*format == '@' || *format == '=' || *format == '<' || *format == '>' || *format == '!') {
    ++format;
  }
  return format;
}

// Complex items of the buffer protocol: "Zf", "Zd", "Zg".
bool is_complex_format(const Py_buffer& view) { return item_format(view)[0] == 'Z'; }

// A complex number is no real number, whatever its imaginary part: the
// interpreter refuses a complex where a float is wanted, but NumPy's complex
// scalars convert to float by dropping the imaginary part, with only a
// warning. The text is the interpreter's own for a complex.
bool refuse_complex() {
  PyErr_SetString(PyExc_TypeError, "must be real number, not complex");
  return false;
}

// A complex scalar: the interpreter's complex and its subclasses, and any
// object exporting a complex item (NumPy's complex scalars of every width).
// -1 with the exception set when asking for the buffer raised something that
// is not an ordinary Exception.
int is_complex(PyObject* object) {
  // The interpreter's own complex is settled here, before any buffer is requested.
  if (PyComplex_Check(object)) {
    return 1;
  }
  if (PyObject_CheckBuffer(object) == 0) {
    return 0;
  }
  Py_buffer view{};
  if (PyObject_GetBuffer(object, &view, PyBUF_FORMAT) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      return -1;
    }
    // A refused buffer request only means the object cannot be examined this way. The pending
    // error must go, or it would be mistaken for a failure of the float conversion that follows.
    PyErr_Clear();
    return 0;
  }
  // The format string belongs to the exporter, so it is read before the view is released.
  const bool complex = is_complex_format(view);
  PyBuffer_Release(&view);
  return complex ? 1 : 0;
}

// A float buffer borrowed from an exporter such as a NumPy array.
class FloatBuffer {
 public:
  enum class Open { Taken, Declined, Complex, Failed };

  FloatBuffer() = default;
  // Copying is deleted because two objects holding one view would both release it.
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;
  ~FloatBuffer() {
    if (open_) {
      PyBuffer_Release(&view_);
    }
  }

  // Taken for a C-contiguous buffer of ndim dimensions whose items are native
  // float64 or float32; Complex (no exception set) for a buffer of complex
  // items, whatever its layout; Declined (no exception set) for any other
  // object or layout, which the sequence protocol then reads; Failed with the
  // exception set when asking for the buffer raised something that is not an
  // ordinary Exception (an interrupt, say).
  Open open(PyObject* object, int ndim) {
    if (PyObject_CheckBuffer(object) == 0) {
      return Open::Declined;
    }
    // This request accepts read-only exporters and asks for strides and format, so a strided array
    // is delivered and can be examined below instead of being refused outright.
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) < 0) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return Open::Failed;
      }
      PyErr_Clear();
      return Open::Declined;
    }
    open_ = true;
    // Tested before shape and layout: a strided complex array must be refused as complex, not
    // declined and then read through the sequence protocol.
    if (is_complex_format(view_)) {
      PyBuffer_Release(&view_);
      open_ = false;
      return Open::Complex;
    }
    kind_ = native_float_kind();
    // With ndim 2, a C-ordered float64 array of shape (4, 2) passes. Its transpose, of shape (2,
    // 4), has items that are not adjacent in row order, so it is declined.
    if (view_.ndim != ndim || kind_ == 0 || view_.shape == nullptr ||
        PyBuffer_IsContiguous(&view_, 'C') == 0) {
      // Released at once: the exporter may refuse changes while exported.
      PyBuffer_Release(&view_);
      open_ = false;
      return Open::Declined;
    }
    return Open::Taken;
  }

  // Valid only after open has returned Taken, which guarantees a shape with as many entries as the
  // requested ndim.
  std::uint64_t extent(int axis) const { return static_cast<std::uint64_t>(view_.shape[axis]); }

  // Copies count items starting at item first.
  void copy(std::uint64_t first, std::uint64_t count, double* out) const {
    // float64 items already have the output's representation and are copied as one block; float32
    // items are widened one at a time below.
    if (kind_ == 'd') {
      std::memcpy(out, static_cast<const double*>(view_.buf) + first, count * sizeof(double));
      return;
    }
    const float* in = static_cast<const float*>(view_.buf) + first;
    for (std::uint64_t k = 0; k < count; ++k) {
      out[k] = static_cast<double>(in[k]);
    }
  }

 private:
  // 'd', 'f', or 0 for any other item format or a foreign byte order.
  char native_float_kind() const {
    const char* format = view_.format == nullptr ? "B" : view_.format;
    const char native_order = std::endian::native == std::endian::little ? '<' : '>';
    // A foreign-order prefix is left in place, so on a little-endian machine ">d" still starts
    // with '>' and matches neither test below.
    if (*format == '@' || *format == '=' || *format == native_order) {
      ++format;
    }
    if (format[0] == 'd' && format[1] == '\0' && view_.itemsize == sizeof(double)) {
      return 'd';
    }
    if (format[0] == 'f' && format[1] == '\0' && view_.itemsize == sizeof(float)) {
      return 'f';
    }
    return 0;
  }

  Py_buffer view_{};
  // True exactly while view_ is held. Every early release in open resets it, so the destructor
  // does not release the view a second time.
  bool open_ = false;
  char kind_ = 0;
};

}  // namespace

bool from_python(PyObject* object, std::uint64_t& out) {
  // PyNumber_Index accepts integers and objects with __index__, such as NumPy integers, and
  // refuses floats instead of truncating them.
  Ref index(PyNumber_Index(object));
  if (!index) {
    return false;
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The error value is also the legitimate result for 2^64 - 1, so only a pending exception tells
  // the two apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    return false;
  }
  out = value;
  return true;
}

bool from_python(PyObject* object, std::uint32_t& out) {
  Ref index(PyNumber_Index(object));
  if (!index) {
    return false;
  }
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred() != nullptr) {
    return false;
  }
  // A value beyond long long sets overflow without raising, so it is tested along with the range.
  // 4294967295 passes; 4294967296, -1 and 2^70 all get the same OverflowError.
  if (overflow != 0 || value < 0 || value > static_cast<long long>(UINT32_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool from_python(PyObject* object, std::uint8_t& out) {
  std::uint32_t value = 0;
  if (!from_python(object, value)) {
    return false;
  }
  // The 32-bit conversion has already refused negatives, so only the upper bound remains: 255
  // passes, 256 does not.
  if (value > UINT8_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool from_python(PyObject* object, std::int64_t& out) {
  Ref index(PyNumber_Index(object));
  if (!index) {
    return false;
  }
  long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred() != nullptr) {
    return false;
  }
  out = value;
  return true;
}

bool from_python(PyObject* object, double& out) {
  // Ordinary floats and integers skip the complex check, and with it the buffer request.
  if (!PyFloat_Check(object) && !PyLong_Check(object)) {
    switch (is_complex(object)) {
      case 1:
        return refuse_complex();
      case -1:
        return false;
      default:
        break;
    }
  }
  double value = PyFloat_AsDouble(object);
  // -1.0 is also a valid number, so it means failure only with an exception pending.
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    return false;
  }
  out = value;
  return true;
}

bool from_python(PyObject* object, bool& out) {
  // True and False are singletons, so identity is enough. Other truthy objects are not accepted:
  // the integer 1 ends in the TypeError below.
  if (object == Py_True || object == Py_False) {
    out = object == Py_True;
    return true;
  }
  if (is_numpy_bool(object)) {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) {
      return false;
    }
    out = truth != 0;
    return true;
  }
  return wrong_type(object, "bool");
}

bool from_python(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    return wrong_type(object, "str");
  }
  Py_ssize_t size = 0;
  // The UTF-8 text is owned by the str object, hence the copy. Taking the size as well keeps
  // embedded null characters.
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    return false;
  }
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool from_python(PyObject* object, OsString& out) {
  if (!PyUnicode_Check(object)) {
    return wrong_type(object, "str");
  }
  // Uses the file system encoding and its error handler, so on POSIX a path whose bytes did not
  // decode, and was carried as surrogate escapes, gets its original bytes back.
  Ref encoded(PyUnicode_EncodeFSDefault(object));
  if (!encoded) {
    return false;
  }
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  // Passing a size pointer makes the call accept embedded null bytes, which it would otherwise
  // refuse. The bytes are copied before encoded lets go of them.
  if (PyBytes_AsStringAndSize(encoded.get(), &bytes, &size) < 0) {
    return false;
  }
  out.bytes.assign(bytes, static_cast<std::size_t>(size));
  return true;
}

bool from_python(PyObject* object, distances::Triplet& out) {
  if (!PyTuple_Check(object)) {
    return wrong_type(object, "tuple");
  }
  Py_ssize_t size = PyTuple_Size(object);
  if (size < 0) {
    return false;
  }
  if (size != 3) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 3, but got tuple of length %zd", size);
    return false;
  }
  distances::Triplet triplet{};
  // The items are borrowed from the tuple. The lookups are chained so that a failed one leaves d
  // null and no null item reaches a converter.
  PyObject* i = PyTuple_GetItem(object, 0);
  PyObject* j = i == nullptr ? nullptr : PyTuple_GetItem(object, 1);
  PyObject* d = j == nullptr ? nullptr : PyTuple_GetItem(object, 2);
  if (d == nullptr || !from_python(i, triplet.i) || !from_python(j, triplet.j) ||
      !from_python(d, triplet.d)) {
    return false;
  }
  out = triplet;
  return true;
}

bool from_python(PyObject* object, ::kyven::kinetic::KineticEdge& out) {
  // The generic tuple conversion checks type and length; the fields are then taken by position as
  // u, v, intercept and velocity.
  std::tuple<std::uint64_t, std::uint64_t, double, double> fields;
  if (!from_python(object, fields)) {
    return false;
  }
  const auto& [u, v, intercept, velocity] = fields;
  out = ::kyven::kinetic::KineticEdge{u, v, intercept, velocity};
  return true;
}

bool from_python(PyObject* object, SimplexInput& out) {
  if (!PyTuple_Check(object)) {
    return wrong_type(object, "tuple");
  }
  Py_ssize_t size = PyTuple_Size(object);
  if (size < 0) {
    return false;
  }
  if (size != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", size);
    return false;
  }
  SimplexInput simplex;
  PyObject* vertices = PyTuple_GetItem(object, 0);
  PyObject* grade = vertices == nullptr ? nullptr : PyTuple_GetItem(object, 1);
  // The local simplex is moved into out only after both parts have converted, so a bad grade does
  // not leave new vertices behind.
  if (grade == nullptr || !from_python(vertices, simplex.vertices) ||
      !from_python(grade, simplex.grade)) {
    return false;
  }
  out = std::move(simplex);
  return true;
}

bool from_python(PyObject* object, std::vector<double>& out) {
  FloatBuffer buffer;
  switch (buffer.open(object, 1)) {
    case FloatBuffer::Open::Failed:
      return false;
    case FloatBuffer::Open::Complex:
      return refuse_complex();
    case FloatBuffer::Open::Declined:
      // The explicit template argument selects the generic sequence conversion. A plain call would
      // choose this overload again and recurse without end.
      return from_python<double>(object, out);
    case FloatBuffer::Open::Taken:
      break;
  }
  std::vector<double> values(buffer.extent(0));
  buffer.copy(0, values.size(), values.data());
  out = std::move(values);
  return true;
}

bool from_python(PyObject* object, distances::Points& out) {
  FloatBuffer buffer;
  switch (buffer.open(object, 2)) {
    case FloatBuffer::Open::Failed:
      return false;
    case FloatBuffer::Open::Complex:
      return refuse_complex();
    case FloatBuffer::Open::Declined:
      break;
    case FloatBuffer::Open::Taken: {
      const std::uint64_t rows = buffer.extent(0);
      const std::uint64_t columns = buffer.extent(1);
      // The size is checked before the vector is built, so a refusal reaches Python as a
      // MemoryError. For 1000 rows of 3 columns the check is given 1000 and 24 bytes.
      if (auto checked = core::memory::check_allocation(rows, columns * sizeof(double), "points");
          !checked) {
        raise(Failure{Failure::Kind::MemoryError, checked.error().display()});
        return false;
      }
      std::vector<double> coordinates(rows * columns);
      buffer.copy(0, coordinates.size(), coordinates.data());
      // The copied items are in row order, because open takes only C-contiguous buffers.
      out = distances::Points::from_coordinates(std::move(coordinates), rows, columns);
      return true;
    }
  }
  // A sequence of rows, each converted as a float sequence in turn; rows of
  // different lengths are left for the library to refuse.
  std::uint64_t hint = 0;
  Ref iterator = detail::sequence_iterator(object, hint);
  if (!iterator) {
    return false;
  }
  distances::Points points;
  std::vector<double> row;
  std::uint64_t rows = 0;
  // A null item ends the loop both at the end of the iterator and on an error; the PyErr_Occurred
  // test after the loop separates the two.
  while (Ref item{PyIter_Next(iterator.get())}) {
    if (!from_python(item.get(), row)) {
      return false;
    }
    points.push_back(row);
    if (!detail::keep_converting(++rows)) {
      return false;
    }
  }
  if (PyErr_Occurred() != nullptr) {
    return false;
  }
  out = std::move(points);
  return true;
}

namespace detail {

// The returned pointer refers to storage in items, so it lasts only while that vector is
// unchanged. The objects are borrowed and need the tuple kept alive.
PyObject* const* tuple_items(PyObject* object, std::size_t count, std::vector<PyObject*>& items) {
  if (!PyTuple_Check(object)) {
    wrong_type(object, "tuple");
    return nullptr;
  }
  const Py_ssize_t size = PyTuple_Size(object);
  if (size < 0) {
    return nullptr;
  }
  if (static_cast<std::size_t>(size) != count) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length %zu, but got tuple of length %zd",
                 count, size);
    return nullptr;
  }
  items.assign(count, nullptr);
  for (std::size_t k = 0; k < count; ++k) {
    items[k] = PyTuple_GetItem(object, static_cast<Py_ssize_t>(k));
    if (items[k] == nullptr) {
      return nullptr;
    }
  }
  return items.data();
}

Ref sequence_iterator(PyObject* object, std::uint64_t& length_hint) {
  length_hint = 0;
  // A str passes the sequence check too and would be iterated character by character, so it is
  // turned away first.
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return Ref();
  }
  if (PySequence_Check(object) == 0) {
    wrong_type(object, "Sequence");
    return Ref();
  }
  Py_ssize_t length = PySequence_Size(object);
  if (length < 0) {
    // A length is only a hint; an interrupt raised while it was asked for is
    // not dropped with it.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      return Ref();
    }
    PyErr_Clear();
  } else {
    length_hint = static_cast<std::uint64_t>(length);
  }
  return Ref(PyObject_GetIter(object));
}

}  // namespace detail

// Must be called with the exception pending. It is taken out of the indicator, because Python code
// must not be called with one set, and put back at the end.
void note_argument(const char* name) {
  // The limited API of 3.11 has only the three-part form of the error
  // indicator; it is deprecated, not removed, in later versions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes value a real exception instance, which add_note needs.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    if (traceback != nullptr) {
      // The fetched traceback is separate from the exception object, so it is attached explicitly.
      PyException_SetTraceback(value, traceback);
    }
    Ref note(PyUnicode_FromFormat("while processing '%s'", name));
    Ref added(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    if (!added) {
      PyErr_Clear();  // The original exception matters more than its note.
    }
  }
  // Hands the three references back to the interpreter, so they are not released here.
  PyErr_Restore(type, value, traceback);
#pragma GCC diagnostic pop
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists names.
std::string listed_names(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k != 0) {
      // For three names, k = 1 puts ", " and k = 2 puts ", and "; for two, the only separator is "
      // and ".
      text += names.size() == 2 ? " and " : (k + 1 == names.size() ? ", and " : ", ");
    }
    text += fmt::format("'{}'", names[k]);
  }
  return text;
}

// TypeError "f() missing 2 required positional arguments: 'a' and 'b'".
void missing_arguments(const char* function, const std::vector<const char*>& names,
                       const char* kind) {
  std::string message = fmt::format("{}() missing {} required {} argument{}: {}", function,
                                    names.size(), kind, names.size() == 1 ? "" : "s",
                                    listed_names(names));
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

}  // namespace

// Slots hold borrowed references, and the result keeps a pointer to the signature, which must
// outlive it. On success a slot still null belongs to an optional parameter that was not given.
std::optional<Bound> Bound::bind(const Signature& signature, PyObject* const* args,
                                 Py_ssize_t nargs, PyObject* kwnames) {
  const auto parameters = signature.parameters();
  const std::size_t count = parameters.size();
  const std::size_t positional = signature.positional();
  const std::size_t given = static_cast<std::size_t>(nargs);
  const char* function = signature.function();

  Bound bound;
  bound.signature_ = &signature;
  bound.slots_.assign(count, nullptr);
  // Surplus positional arguments are not stored. They are reported only after the keywords have
  // been examined, so an unexpected keyword is the error raised first.
  for (std::size_t k = 0; k < given && k < positional; ++k) {
    bound.slots_[k] = args[k];
  }

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GetItem(kwnames, k);
    if (name == nullptr) {
      return std::nullopt;
    }
    std::size_t index = 0;
    while (index < count &&
           PyUnicode_CompareWithASCIIString(name, parameters[index].name) != 0) {
      ++index;
    }
    if (index == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function,
                   name);
      return std::nullopt;
    }
    // A filled slot means the parameter was already given by position or by an earlier keyword.
    if (bound.slots_[index] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   parameters[index].name);
      return std::nullopt;
    }
    // Keyword values follow the positional ones in args, in the order of kwnames: with nargs 2,
    // the first keyword's value is args[2].
    bound.slots_[index] = args[nargs + k];
  }

  if (given > positional) {
    const std::size_t required = signature.required();
    // With 1 required of 3 positional parameters and 4 given, the message reads "takes from 1 to 3
    // positional arguments but 4 were given".
    std::string takes = required == positional
                            ? fmt::format("{}", positional)
                            : fmt::format("from {} to {}", required, positional);
    const bool plural = required != positional || positional != 1;
    std::string message = fmt::format("{}() takes {} positional argument{} but {} {} given",
                                      function, takes, plural ? "s" : "", given,
                                      given == 1 ? "was" : "were");
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return std::nullopt;
  }

  std::vector<const char*> missing;
  // Required positional parameters come first in the signature, so checking the leading slots
  // covers them.
  for (std::size_t k = 0; k < signature.required(); ++k) {
    if (bound.slots_[k] == nullptr) {
      missing.push_back(parameters[k].name);
    }
  }
  if (!missing.empty()) {
    missing_arguments(function, missing, "positional");
    return std::nullopt;
  }
  // Parameters from positional onward can only be given by keyword, and one without a default text
  // is required. The missing list is still empty here, since a non-empty one has already returned.
  for (std::size_t k = positional; k < count; ++k) {
    if (bound.slots_[k] == nullptr && parameters[k].default_text == nullptr) {
      missing.push_back(parameters[k].name);
    }
  }
  if (!missing.empty()) {
    missing_arguments(function, missing, "keyword-only");
    return std::nullopt;
  }
  return bound;
}

}  // namespace kyven::bindings::common::arguments
