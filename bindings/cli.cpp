#include "cli.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/dispatch.hpp"
#include "common/arguments.hpp"
#include "common/failure.hpp"

namespace kyven::bindings::cli {

namespace {

using common::arguments::Bound;
using common::arguments::Signature;

const Signature run_cli_signature("run_cli", {{"argv"}});

PyObject* run_cli_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = Bound::bind(run_cli_signature, args, nargs, kwnames);
  std::vector<common::arguments::OsString> words;
  if (!bound || !bound->convert(0, words)) {
    return nullptr;
  }
  // Paths are bytes: a word is passed on as the bytes it stands for.
  std::vector<std::string> argv;
  argv.reserve(words.size());
  for (auto& word : words) {
    argv.push_back(std::move(word.bytes));
  }
  auto status = unlocked([&]() -> Outcome<int> {
    std::optional<std::string_view> name;
    if (argv.size() >= 2) {
      name = argv[1];
    }
    auto handler = kyven::cli::dispatch::subcommand_handler(name);
    int code = handler != nullptr ? handler(std::move(argv))
                                  : kyven::cli::dispatch::run_main_command(std::move(argv));
    // The command writes through the process's own streams; what it wrote
    // must be out before Python writes anything after the call.
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
  });
  if (!status) {
    raise(status.error());
    return nullptr;
  }
  // A Ctrl-C that came after the command's last look at it found the
  // command finished, its outputs out: the status says how it ended.
  if (PyErr_CheckSignals() < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      return nullptr;
    }
    PyErr_Clear();
  }
  return PyLong_FromLong(*status);
}

}  // namespace

PyMethodDef run_cli = common::arguments::method<run_cli_body>(run_cli_signature);

}  // namespace kyven::bindings::cli
