#include "common/failure.hpp"

#include <cerrno>
#include <new>

#include "core/stop.hpp"
#include "files/os_error.hpp"

namespace kyven::bindings {

namespace {

// The class of the panic exception, made on first use. It derives from
// BaseException, so `except Exception` does not hide a broken invariant. It is
// deliberately not a module attribute: the module defines no exception class
// that callers are meant to catch.
// Reached only with the interpreter lock held.
PyObject* panic_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "kyven_tda._core.PanicException",
        "An internal invariant of kyven_tda was broken; please report it.", PyExc_BaseException,
        nullptr);
  }
  return type;
}

// Library texts can carry bytes from outside (paths, file contents); a byte
// that is not UTF-8 must not turn the error into a decoding error.
void set_error(PyObject* type, const std::string& message) {
  Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) {
    PyErr_SetObject(type, text.get());
  }
}

}  // namespace

Interruption::Thread Interruption::calling_thread() {
  // Asking runs Python code, and the interpreter runs the handlers of the
  // signals that came before the call (while its arguments were converted)
  // in any Python code: an exception here is theirs, or as good as theirs,
  // and it is kept for the call to raise.
  //
  // threading is asked only when the program has imported it: importing it
  // (and what it imports) would cost more than the rest of a small run's
  // start-up. Without it the call counts as the main thread's, which is
  // safe on any thread: off the main thread the interpreter's signal check
  // finds nothing, so the probe costs only the lock.
  PyObject* modules = PySys_GetObject("modules");
  if (modules == nullptr || PyMapping_HasKeyString(modules, "threading") == 0) {
    return PyErr_CheckSignals() < 0 ? Thread::Raised : Thread::Main;
  }
  Ref threading(PyImport_ImportModule("threading"));
  Ref main(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr) : nullptr);
  Ref ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
  if (!ident) {
    return Thread::Raised;
  }
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred() != nullptr) {
    return Thread::Raised;
  }
  return value == PyThread_get_thread_ident() ? Thread::Main : Thread::Other;
}

Interruption::Interruption(Lock lock) : Interruption(lock, calling_thread()) {}

Interruption::Interruption(Lock lock, Thread thread)
    : lock_(lock),
      raised_(thread == Thread::Raised),
      token_(thread == Thread::Main ? core::cancel::Token::Probe([this] { return check_signals(); })
                                    : core::cancel::Token::Probe()) {
  if (raised_) {
    token_.request();
  }
}

bool Interruption::check_signals() {
  if (lock_ == Lock::Released) {
    relock();
  }
  raised_ = PyErr_CheckSignals() < 0;
  if (lock_ == Lock::Released) {
    release();
  }
  return raised_;
}

Failure Failure::out_of_memory() noexcept {
  try {
    return Failure{Kind::MemoryError, files::io_error(ENOMEM).display()};
  } catch (...) {
    return Failure{Kind::MemoryError, {}};
  }
}

Failure Failure::from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const core::stop::Stopped& stopped) {
    // A step that ended the call without a library entry to give its error
    // as a value; reported as that entry would.
    try {
      return value_error(stopped.error.display());
    } catch (...) {
      return out_of_memory();
    }
  } catch (const std::exception& error) {
    try {
      return Failure{Kind::Panic, error.what()};
    } catch (...) {
      return out_of_memory();
    }
  } catch (...) {
    return Failure{Kind::Panic, {}};
  }
}

void raise(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::ValueError:
      set_error(PyExc_ValueError, failure.message);
      return;
    case Failure::Kind::MemoryError:
      // Without a text (making one ran out of memory too) the interpreter's
      // own instance, which needs no allocation.
      if (failure.message.empty()) {
        PyErr_NoMemory();
      } else {
        set_error(PyExc_MemoryError, failure.message);
      }
      return;
    case Failure::Kind::Panic: {
      PyObject* type = panic_type();
      if (type == nullptr) {
        return;  // Making the class failed; that failure stays set.
      }
      set_error(type, failure.message.empty() ? std::string("internal error of unknown kind")
                                              : failure.message);
      return;
    }
    case Failure::Kind::Interrupted:
      return;
  }
}

void raise_current_exception() noexcept {
  Failure failure = Failure::from_current_exception();
  try {
    raise(failure);
  } catch (...) {
    PyErr_NoMemory();
  }
}

}  // namespace kyven::bindings
