// The layers of the library, checked against the build. library/CMakeLists.txt
// lists the modules lowest first, each with the modules it names in DEPS: a
// module includes its own headers and those of the modules its DEPS name
// (not those it reaches only through them), names only modules above it,
// and includes a header of every module it names; so the list is the
// architecture, and each line of it says what its module uses. An include
// counts whether it is written "m/..." or <m/...>, and by the path it means
// once "." and ".." are resolved. Every module has a face, <module>.hpp in
// its folder, that lists its headers and sub-folders. The bindings include
// any module's headers and their own files, nothing else. A fault names the
// file, the line and the modules, and says what to change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "layers.hpp"
#include "support/case_name.hpp"

namespace {

namespace fs = std::filesystem;
using kyven::testing_support::CaseName;

// Whether a file stands at a path relative to the checkout.
using Exists = std::function<bool(const fs::path&)>;

// The result is a view into the caller's text, not a copy, so that text has to outlive it. Blanks
// here are spaces and tabs; text made of nothing else comes back empty.
std::string_view trim_front(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// --- the module list ---

struct ModuleLine {
  // The first word of the line. It serves as the module's key in Layers, as its folder below
  // library/ and as the first folder of its include paths, so the three have to be spelled alike.
  std::string name;
  // The kyven_* targets of its DEPS, as written.
  std::vector<std::string> deps;
};

// The module list with what each module may include.
class Layers {
 public:
  // A line per module, lowest first: its name, then its kyven_* DEPS,
  // separated by white space (as the build writes the list into layers.hpp).
  static Layers parse(std::string_view text) {
    // Two passes. The first splits the text into lines_; the second walks lines_ from the top and
    // fills position_ and named_. Faulty DEPS do not stop the parse: they stay in lines_ as
    // written, where order_faults finds them.
    Layers layers;
    while (!text.empty()) {
      // A last line without a newline makes find return npos; the minimum turns that into the
      // text's length, so the line is still read whole. The same bound on end + 1 two lines down
      // keeps remove_prefix within the text.
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      std::vector<std::string> words;
      // Trimming before each word means the word starts with a non-blank character, so word_end is
      // at least 1 and the loop advances. Blanks at the end of the line trim to nothing and end
      // it.
      while (!(line = trim_front(line)).empty()) {
        const std::size_t word_end = std::min(line.find_first_of(" \t"), line.size());
        words.emplace_back(line.substr(0, word_end));
        line.remove_prefix(word_end);
      }
      // A blank line gives no words; it has to be skipped here, because words.front() on an empty
      // vector is undefined.
      if (words.empty()) continue;
      // The line "zp kyven_bytes kyven_core" becomes the name zp with the deps kyven_bytes and
      // kyven_core. A line of one word, such as "core", gets empty deps.
      layers.lines_.push_back({words.front(), {words.begin() + 1, words.end()}});
    }
    for (std::size_t k = 0; k < layers.lines_.size(); ++k) {
      const ModuleLine& line = layers.lines_[k];
      layers.position_[line.name] = k;
      std::set<std::string> named;
      for (const std::string& dep : line.deps) {
        // A module below or unknown is not named; order_faults reports it.
        const std::string used = module_of(dep);
        // The module's own name is already in position_ at this point, so it needs the second test
        // to stay out of its own set.
        if (layers.position_.contains(used) && used != line.name) named.insert(used);
      }
      layers.named_[line.name] = std::move(named);
    }
    return layers;
  }

  const std::vector<ModuleLine>& lines() const { return lines_; }
  // The maps are keyed by std::string with the default ordering, which cannot look up a
  // string_view, hence the temporary string here and in the two lookups below.
  bool is_module(std::string_view name) const { return position_.contains(std::string(name)); }
  // The index in the list, where a smaller number stands higher. An unknown name makes at() throw
  // std::out_of_range, so order_faults and include_faults make sure the name is a module's before
  // they ask.
  std::size_t position(std::string_view name) const { return position_.at(std::string(name)); }
  // The modules above it that a module's DEPS name.
  const std::set<std::string>& named(std::string_view name) const {
    // Throws for an unknown module, as position does. A module without usable DEPS has an empty
    // set, not a missing one. The reference stays good as long as the Layers object does.
    return named_.at(std::string(name));
  }

  // The module a DEPS entry names: kyven_zp names zp.
  static std::string module_of(std::string_view target) {
    // The 6 is the length of "kyven_". A word without that prefix comes back whole, so a bare zp
    // would also mean zp.
    return std::string(target.starts_with("kyven_") ? target.substr(6) : target);
  }

 private:
  // The order of the lines is the order of the layers, and position_ holds indices into this
  // vector, so it must not be reordered once parsed.
  std::vector<ModuleLine> lines_;
  std::map<std::string, std::size_t> position_;
  std::map<std::string, std::set<std::string>> named_;
};

// Every DEPS entry of the list names a module above the one it stands in.
std::vector<std::string> order_faults(const Layers& layers) {
  std::vector<std::string> faults;
  for (const ModuleLine& line : layers.lines()) {
    // This walks the DEPS as written and not named(), since named() has already left out the
    // entries this function has to report.
    for (const std::string& dep : line.deps) {
      const std::string used = Layers::module_of(dep);
      // The order of the three tests matters: position() would throw on an unknown name, and a
      // module compared with itself has an equal position, which the last test would report as
      // standing below.
      if (!layers.is_module(used)) {
        faults.push_back(fmt::format(
            "library/CMakeLists.txt: the DEPS of {} name {}, which is no module of the list; "
            "name a module by its target, kyven_<folder>",
            line.name, dep));
      } else if (used == line.name) {
        faults.push_back(fmt::format(
            "library/CMakeLists.txt: the DEPS of {0} name {1}, the module itself; drop it",
            line.name, dep));
      } else if (layers.position(used) >= layers.position(line.name)) {
        faults.push_back(fmt::format(
            "library/CMakeLists.txt: the DEPS of {0} name {1}, which stands below {0} in the "
            "list; a module uses only the modules above it: move what {0} needs from {2} into "
            "{0} or into a module above both, and drop {1} from the DEPS of {0}",
            line.name, dep, used));
      }
    }
  }
  return faults;
}

// --- includes ---

struct Include {
  // Counted from 1, as editors and compilers count, so that "file:line" in a fault can be opened
  // directly.
  std::size_t line;
  // The text between the delimiters as written, "." and ".." included. Callers resolve it with
  // normal_path when they need its meaning, and compare the two to find paths written in a
  // roundabout way.
  std::string path;
  bool angled;

  // As written: "zp/field.hpp" or <zp/field.hpp>.
  std::string spelled() const { return angled ? "<" + path + ">" : "\"" + path + "\""; }
};

// The #include "..." and #include <...> directives of a source text, with
// their line numbers.
std::vector<Include> includes_of(std::string_view text) {
  // The text is scanned line by line without preprocessing. An include inside an #if counts
  // whatever its condition, so the rules hold for all configurations of the build and not just for
  // the one being tested.
  std::vector<Include> includes;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = trim_front(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (!line.starts_with('#')) continue;
    // Blanks may stand before and after the '#', so "  #  include" is read like "#include".
    line = trim_front(line.substr(1));
    if (!line.starts_with("include")) continue;
    line = trim_front(line.substr(7));
    // What follows the word has to open a path. This passes over an include of a macro, and also
    // "#include_next", where "_next" is left after the 7 letters of "include" are cut.
    if (line.empty() || (line.front() != '"' && line.front() != '<')) continue;
    const bool angled = line.front() == '<';
    // The search starts at 1 because the opening quote at 0 would otherwise match itself. For
    // "zp/a" in quotes the closing one is at 5, and substr(1, 4) gives zp/a; whatever follows on
    // the line is ignored.
    const std::size_t close = line.find(angled ? '>' : '"', 1);
    if (close == std::string_view::npos) continue;
    includes.push_back({number, std::string(line.substr(1, close - 1)), angled});
  }
  return includes;
}

// A path without a slash comes back whole: zp/field.hpp gives zp, but model.hpp gives model.hpp.
std::string first_folder(std::string_view path) {
  return std::string(path.substr(0, std::min(path.find('/'), path.size())));
}

// The path an include means, "." and ".." resolved: zp/../atlas/model.hpp
// means atlas/model.hpp.
std::string normal_path(const std::string& path) {
  // The path is resolved as text, without looking at the disk, so it works for files that do not
  // exist and does not follow symbolic links. A leading ".." cannot be resolved and stays, so
  // first_folder then gives "..". generic_string keeps forward slashes on every platform, which
  // first_folder relies on.
  return fs::path(path).lexically_normal().generic_string();
}

// Whether an include names a header of a library module: a quoted path
// whose resolved first folder is a module's, or an angled one with a folder
// (<vector> and <fmt/format.h> are not the library's).
bool names_module(const Layers& layers, const Include& include) {
  const std::string path = normal_path(include.path);
  // This comes before the module test because first_folder returns a name without a slash whole:
  // an angled <text> would otherwise pass for the module text.
  if (include.angled && path.find('/') == std::string::npos) return false;
  return layers.is_module(first_folder(path));
}

// The modules whose headers a source text includes.
std::set<std::string> modules_included(const Layers& layers, std::string_view text) {
  // The module's own name may be in the set as well. That does no harm in unused_deps_faults,
  // which asks just for the names in the DEPS.
  std::set<std::string> used;
  for (const Include& include : includes_of(text)) {
    if (names_module(layers, include)) used.insert(first_folder(normal_path(include.path)));
  }
  return used;
}

// An empty set gets words of its own, so that the fault still reads as a sentence: "the DEPS of
// core name no module, not zp". Otherwise the names come in alphabetical order, as the set keeps
// them.
std::string listed(const std::set<std::string>& names) {
  return names.empty() ? std::string("no module") : fmt::format("{}", fmt::join(names, ", "));
}

// The faults of one file of a module's folder; file is its path from the
// checkout, as library/zp/field.cpp.
std::vector<std::string> include_faults(const Layers& layers, const std::string& module,
                                        const fs::path& file, std::string_view text,
                                        const Exists& exists) {
  // Each include goes through three questions in turn: does it name a module, is its path written
  // in resolved form, and may this module use the one it names. The module passed in has to be one
  // of the list, since its DEPS and position are looked up without a test.
  std::vector<std::string> faults;
  for (const Include& include : includes_of(text)) {
    const std::string where = fmt::format("{}:{}", file.generic_string(), include.line);
    if (!names_module(layers, include)) {
      // Another library's header, or a path written relative to the
      // including file: say the path it means.
      if (include.angled) continue;
      // A quoted path is tried beside the including file. In library/engine/wire/encode.cpp,
      // "model.hpp" becomes library/engine/wire/model.hpp, and taken relative to library that is
      // engine/wire/model.hpp, the spelling the fault proposes.
      const fs::path relative = (file.parent_path() / include.path).lexically_normal();
      const fs::path below_library = relative.lexically_relative("library");
      // The exact spelling is offered if the file exists and lies below library/. A path outside
      // it comes out starting with "..", as ../tests/x.hpp for tests/x.hpp. The test for empty has
      // to come before begin() is read, since an empty path has no first element. Otherwise the
      // general form is given.
      const std::string means =
          exists(relative) && !below_library.empty() && *below_library.begin() != ".."
              ? fmt::format("write it as \"{}\"", below_library.generic_string())
              : std::string("a library header is included as \"<module>/...\"");
      faults.push_back(fmt::format("{}: {} includes {}, which does not start with a module's "
                                   "folder; {}",
                                   where, module, include.spelled(), means));
      continue;
    }
    const std::string path = normal_path(include.path);
    // There is no continue after this fault, because the spelling and the layering are separate
    // matters: zp including "zp/../engine/solver.hpp" gets one fault for the path and a second for
    // using engine.
    if (path != include.path) {
      faults.push_back(fmt::format("{}: {} includes {}, which is \"{}\"; write it so", where,
                                   module, include.spelled(), path));
    }
    const std::string used = first_folder(path);
    // A module's own headers need no entry in the DEPS.
    if (used == module || layers.named(module).contains(used)) continue;
    // The two positions differ here, as the module itself was let through above. A module below
    // ends in the else branch even if the DEPS name it, because parse kept it out of named();
    // adding it to the DEPS therefore cannot silence the fault.
    if (layers.position(used) < layers.position(module)) {
      faults.push_back(fmt::format(
          "{0}: {1} includes {2}, but the DEPS of {1} name {3}, not {4}; use what the modules "
          "{1} names offer, or if {1} really uses {4} itself, add kyven_{4} to the DEPS of {1}",
          where, module, include.spelled(), listed(layers.named(module)), used));
    } else {
      faults.push_back(fmt::format(
          "{0}: {1} includes {2}, but {3} stands below {1} in library/CMakeLists.txt, and a "
          "module uses only the modules above it: move what {1} needs from {3} into {1} or into "
          "a module above both",
          where, module, include.spelled(), used));
    }
  }
  return faults;
}

// Every module a module's DEPS name is one whose headers its files include;
// used holds the modules they include.
std::vector<std::string> unused_deps_faults(const Layers& layers, const std::string& module,
                                            const std::set<std::string>& used) {
  std::vector<std::string> faults;
  // Going through named() leaves out entries that are unknown, below or the module itself, so that
  // these are reported by order_faults alone and not a second time as unused.
  for (const std::string& named : layers.named(module)) {
    if (!used.contains(named)) {
      faults.push_back(fmt::format(
          "library/CMakeLists.txt: the DEPS of {0} name kyven_{1}, but no file of library/{0}/ "
          "includes a header of {1}; drop kyven_{1} from the DEPS of {0}",
          module, named));
    }
  }
  return faults;
}

// The faults of a module's face, library/<module>/<module>.hpp: it stands
// there (face is its text), and names every other header of the module's
// folder as <module>/<header> and every sub-folder as <module>/<folder>/.
std::vector<std::string> face_faults(const std::string& module,
                                     const std::optional<std::string>& face,
                                     const std::vector<std::string>& headers,
                                     const std::vector<std::string>& folders) {
  const std::string name = module + ".hpp";
  // A missing face gives this one fault instead of one for each header and folder it would have
  // listed.
  if (!face) {
    return {fmt::format("library/{0}/{1} is missing: every module has a face, {0}/{1}, that "
                        "says what the module offers and lists its headers and sub-folders",
                        module, name)};
  }
  std::vector<std::string> faults;
  for (const std::string& header : headers) {
    // The text is searched for the header with its module in front, so "basis.hpp" alone does not
    // count for zp/basis.hpp. The face itself is among the headers found in the folder and need
    // not list itself.
    if (header != name && face->find(module + "/" + header) == std::string::npos) {
      faults.push_back(fmt::format(
          "library/{0}/{1} does not name {0}/{2}: a module's face lists every header of its "
          "folder",
          module, name, header));
    }
  }
  for (const std::string& folder : folders) {
    // The closing slash is part of what is searched for: "zp/wire the bytes" does not name the
    // folder, "zp/wire/" does.
    if (face->find(module + "/" + folder + "/") == std::string::npos) {
      faults.push_back(fmt::format(
          "library/{0}/{1} does not name {0}/{2}/: a module's face lists every sub-folder", module,
          name, folder));
    }
  }
  return faults;
}

// The faults of one file below bindings/ (file as bindings/circular.cpp):
// every quoted include, and every angled one of a module's folder, is a
// file of bindings/ (beside the including file or from the folder's top)
// or a header of a library module.
std::vector<std::string> bindings_faults(const Layers& layers, const fs::path& file,
                                         std::string_view text, const Exists& exists) {
  std::vector<std::string> faults;
  for (const Include& include : includes_of(text)) {
    // Headers of the system and of other libraries, such as <Python.h> and <fmt/format.h>, are let
    // through here. An angled path into a module's folder goes on to the same tests as a quoted
    // one.
    if (include.angled && !names_module(layers, include)) continue;
    const fs::path path(include.path);
    // Any ".." in the path as written is refused, even where the file exists. Without this,
    // "engine/../../tests/cpp/support/graphs.hpp" would pass: its first folder is a module's, and
    // below library/ it leads to a real file of the tests.
    const bool climbs = std::find(path.begin(), path.end(), "..") != path.end();
    // Both places are tried: from bindings/common/records.cpp, "python.hpp" is found beside the
    // file, and "common/python.hpp" from the top of bindings/.
    const bool own = exists(file.parent_path() / path) || exists("bindings" / path);
    // The header has to exist as well as start with a module's name. include_faults does not ask
    // this of a module's header.
    const bool library = layers.is_module(first_folder(include.path)) && exists("library" / path);
    if (climbs || !(own || library)) {
      faults.push_back(fmt::format(
          "{}:{}: the bindings include {}, which is neither a file of bindings/ nor a header of "
          "a library module; they include only their own files and library headers as "
          "\"<module>/...\"",
          file.generic_string(), include.line, include.spelled()));
    }
  }
  return faults;
}

// One fault to a line. The tests stream it into a failed expectation, so a single run shows all
// that was found.
std::string joined(const std::vector<std::string>& faults) {
  return fmt::format("{}", fmt::join(faults, "\n"));
}

// --- the checkout ---

const Layers& build_layers() {
  // Parsed at the first call and kept until the program ends, so callers may hold references into
  // it. module_cases and the tests thus work from the same list.
  static const Layers layers = Layers::parse(kyven::layering_test::module_list);
  return layers;
}

// The paths in this file are kept relative to this root and joined to it just before the disk is
// read, which keeps faults short and the same on every machine.
const fs::path& checkout() {
  static const fs::path root(kyven::layering_test::source_dir);
  return root;
}

// A path where nothing stands gives false, and so does a folder, so an include of a bare folder
// name does not pass for a file.
bool exists_in_checkout(const fs::path& path) { return fs::is_regular_file(checkout() / path); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// text and no error.
std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Every file below folder (a path from the checkout), sorted.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  // The iterator throws when the folder does not exist, which is why the Module tests assert that
  // theirs is there first. Files are taken whatever their extension.
  for (const auto& entry : fs::recursive_directory_iterator(checkout() / folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(checkout()));
  }
  // Directory order is not specified, so sorting keeps the list of faults the same from run to
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

// --- the library and the bindings as they stand ---

TEST(ModuleList, NamesOnlyModulesAboveEachModule) {
  // Without this an empty list would pass, since order_faults would have nothing to look at.
  ASSERT_FALSE(build_layers().lines().empty());
  const auto faults = order_faults(build_layers());
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// This looks from the disk to the list: a folder without a line would get no case in the Module
// suite and go unchecked. The other direction, a line without a folder, is caught by the
// assertions in that suite. Plain files directly in library/ are passed over.
TEST(ModuleList, HasALineForEveryFolderOfLibrary) {
  std::vector<std::string> faults;
  for (const auto& entry : fs::directory_iterator(checkout() / "library")) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !build_layers().is_module(name)) {
      faults.push_back(fmt::format(
          "library/{0}/ is no module: add kyven_module({0} DEPS ...) to library/CMakeLists.txt "
          "below the modules it uses",
          name));
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

struct ModuleCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and prints the name for the parameter,
  // where it would otherwise dump the bytes of the struct. The case types below do the same.
  friend void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<ModuleCase> module_cases() {
  std::vector<ModuleCase> cases;
  for (const ModuleLine& line : build_layers().lines()) cases.push_back({line.name});
  return cases;
}

// Each module of the list is a case of its own, so a failure names the module and one module can
// be run alone with a test filter.
class Module : public testing::TestWithParam<ModuleCase> {
 protected:
  fs::path folder() const { return fs::path("library") / GetParam().name; }
};

TEST_P(Module, IncludesOnlyWhatItsDepsName) {
  const std::string& module = GetParam().name;
  ASSERT_TRUE(fs::is_directory(checkout() / folder())) << folder() << " is missing";
  std::vector<std::string> faults;
  std::set<std::string> used;
  for (const fs::path& file : files_below(folder())) {
    const std::string text = read_file(checkout() / file);
    // The names are gathered over all files of the folder, sub-folders included, as one file
    // including a module is enough to justify its entry in the DEPS.
    used.merge(modules_included(build_layers(), text));
    for (std::string& fault :
         include_faults(build_layers(), module, file, text, exists_in_checkout)) {
      faults.push_back(std::move(fault));
    }
  }
  // This has to wait until the loop has seen the last file; asked file by file, it would report
  // modules that another file includes.
  for (std::string& fault : unused_deps_faults(build_layers(), module, used)) {
    faults.push_back(std::move(fault));
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST_P(Module, HasAFaceListingItsHeadersAndFolders) {
  const std::string& module = GetParam().name;
  ASSERT_TRUE(fs::is_directory(checkout() / folder())) << folder() << " is missing";
  std::vector<std::string> headers;
  std::vector<std::string> folders;
  // Not recursive: the face answers for the headers directly in its folder, while a sub-folder is
  // asked for by name and not by its contents.
  for (const auto& entry : fs::directory_iterator(checkout() / folder())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      folders.push_back(name);
    } else if (entry.path().extension() == ".hpp") {
      headers.push_back(name);
    }
  }
  std::sort(headers.begin(), headers.end());
  std::sort(folders.begin(), folders.end());
  const fs::path face = checkout() / folder() / (module + ".hpp");
  // A missing file is passed as nullopt, not as empty text, because face_faults treats them
  // differently: an empty face stands, but lists nothing.
  const auto faults =
      face_faults(module,
                  fs::is_regular_file(face) ? std::optional(read_file(face)) : std::nullopt,
                  headers, folders);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Each line of the real module list becomes one parameter, so a module added to the build is
// covered without a change here.
INSTANTIATE_TEST_SUITE_P(Library, Module, testing::ValuesIn(module_cases()), CaseName());

TEST(BindingsIncludes, NameOnlyTheirOwnFilesAndLibraryHeaders) {
  std::vector<std::string> faults;
  std::size_t includes = 0;
  for (const fs::path& file : files_below("bindings")) {
    const std::string text = read_file(checkout() / file);
    includes += includes_of(text).size();
    for (std::string& fault : bindings_faults(build_layers(), file, text, exists_in_checkout)) {
      faults.push_back(std::move(fault));
    }
  }
  // Guards against a pass that checked nothing, as when the files have moved or the scan finds no
  // directive. Every include counts here, angled ones too.
  EXPECT_GT(includes, 0u) << "no include found below bindings/";
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// --- the rules on small lists and files ---

// core at the bottom; engine names zp alone, which names bytes and core; cli
// stands below zp without naming it.
constexpr std::string_view sample_list =
    "core\n"
    "text kyven_core\n"
    "bytes kyven_core\n"
    "zp kyven_bytes kyven_core\n"
    "engine kyven_zp\n"
    "cli kyven_text\n";

// A case gives include_faults one file as text. The faults are compared whole and in order, so a
// change to the wording of a message has to be made in the expected texts too.
struct IncludeCase {
  std::string name;
  std::string module;
  std::string file;
  std::string text;
  std::vector<std::string> faults;
  friend void PrintTo(const IncludeCase& c, std::ostream* out) { *out << c.name; }
};

class IncludeRule : public testing::TestWithParam<IncludeCase> {};

TEST_P(IncludeRule, ReportsEveryIncludeTheDepsDoNotName) {
  const IncludeCase& c = GetParam();
  // These paths take the place of the disk, so the cases do not depend on what the checkout holds.
  // RelativeToTheFile needs engine/wire/model.hpp among them to be offered the exact spelling.
  const std::set<fs::path> files{"library/zp/field.hpp", "library/engine/wire/model.hpp"};
  const Exists exists = [&files](const fs::path& path) { return files.contains(path); };
  EXPECT_EQ(include_faults(Layers::parse(sample_list), c.module, c.file, c.text, exists), c.faults);
}

// In the sample list core is at 0, text 1, bytes 2, zp 3, engine 4 and cli 5. So zp (3) included
// by cli (5) is above but not named, while engine (4) included by zp (3) is below; the two get
// different advice.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeRule,
    testing::Values(
        IncludeCase{"OwnAndNamed", "zp", "library/zp/basis.cpp",
                    "#include \"zp/field.hpp\"\n#include \"bytes/model.hpp\"\n"
                    "#include <vector>\n#include <fmt/format.h>\n#include \"core/model.hpp\"\n",
                    {}},
        IncludeCase{"CommentedOut", "core", "library/core/model.hpp",
                    "// #include \"engine/solver.hpp\"\n/* #include <engine/solver.hpp> */\n", {}},
        // The closure of the DEPS let these through: engine reaches core
        // through zp, as the command line reached the engine.
        IncludeCase{
            "ReachedOnlyThroughTheModulesNamed",
            "engine",
            "library/engine/solver.cpp",
            "#include \"zp/field.hpp\"\n  #  include \"core/model.hpp\"\n",
            {"library/engine/solver.cpp:2: engine includes \"core/model.hpp\", but the DEPS of "
             "engine name zp, not core; use what the modules engine names offer, or if engine "
             "really uses core itself, add kyven_core to the DEPS of engine"}},
        IncludeCase{
            "AboveButNotNamed",
            "cli",
            "library/cli/dispatch.cpp",
            "#pragma once\n\n#include \"text/utf8.hpp\"\n#include \"zp/field.hpp\"\n",
            {"library/cli/dispatch.cpp:4: cli includes \"zp/field.hpp\", but the DEPS of cli "
             "name text, not zp; use what the modules cli names offer, or if cli really uses zp "
             "itself, add kyven_zp to the DEPS of cli"}},
        IncludeCase{
            "Below",
            "zp",
            "library/zp/field.cpp",
            "#include \"engine/field.hpp\"\n",
            {"library/zp/field.cpp:1: zp includes \"engine/field.hpp\", but engine stands below "
             "zp in library/CMakeLists.txt, and a module uses only the modules above it: move "
             "what zp needs from engine into zp or into a module above both"}},
        IncludeCase{
            "AngledAsQuoted",
            "cli",
            "library/cli/dispatch.cpp",
            "#include <text/utf8.hpp>\n#include <engine/solver.hpp>\n",
            {"library/cli/dispatch.cpp:2: cli includes <engine/solver.hpp>, but the DEPS of cli "
             "name text, not engine; use what the modules cli names offer, or if cli really uses "
             "engine itself, add kyven_engine to the DEPS of cli"}},
        IncludeCase{
            "ThroughTheParentFolder",
            "zp",
            "library/zp/basis.cpp",
            "#include \"bytes/../zp/field.hpp\"\n#include \"zp/../engine/solver.hpp\"\n",
            {"library/zp/basis.cpp:1: zp includes \"bytes/../zp/field.hpp\", which is "
             "\"zp/field.hpp\"; write it so",
             "library/zp/basis.cpp:2: zp includes \"zp/../engine/solver.hpp\", which is "
             "\"engine/solver.hpp\"; write it so",
             "library/zp/basis.cpp:2: zp includes \"zp/../engine/solver.hpp\", but engine stands "
             "below zp in library/CMakeLists.txt, and a module uses only the modules above it: "
             "move what zp needs from engine into zp or into a module above both"}},
        IncludeCase{"RelativeToTheFile",
                    "engine",
                    "library/engine/wire/encode.cpp",
                    "#include \"model.hpp\"\n",
                    {"library/engine/wire/encode.cpp:1: engine includes \"model.hpp\", which "
                     "does not start with a module's folder; write it as "
                     "\"engine/wire/model.hpp\""}},
        IncludeCase{"NoSuchModule",
                    "engine",
                    "library/engine/solver.cpp",
                    "#include \"zp/field.hpp\"\n#include \"atlas/model.hpp\"\n"
                    "#include <atlas/model.hpp>\n",
                    {"library/engine/solver.cpp:2: engine includes \"atlas/model.hpp\", which "
                     "does not start with a module's folder; a library header is included as "
                     "\"<module>/...\""}}),
    CaseName());

struct DepsCase {
  std::string name;
  std::string module;
  std::string text;
  std::vector<std::string> faults;
  friend void PrintTo(const DepsCase& c, std::ostream* out) { *out << c.name; }
};

class DepsRule : public testing::TestWithParam<DepsCase> {};

TEST_P(DepsRule, ReportsEveryModuleNamedButNotIncluded) {
  const DepsCase& c = GetParam();
  const Layers layers = Layers::parse(sample_list);
  // The text of a case stands for all the files of the module's folder together, as the Module
  // test gathers them.
  EXPECT_EQ(unused_deps_faults(layers, c.module, modules_included(layers, c.text)), c.faults);
}

// In OneNotIncluded zp names bytes and core; the text yields zp and core, as its line for bytes is
// a comment, so bytes alone is reported. In the last case "core/../zp/field.hpp" counts as a use
// of zp, not of core.
INSTANTIATE_TEST_SUITE_P(
    Cases, DepsRule,
    testing::Values(
        DepsCase{"EveryOneIncluded", "zp",
                 "#include \"zp/field.hpp\"\n#include <bytes/model.hpp>\n"
                 "#include \"core/model.hpp\"\n",
                 {}},
        DepsCase{"NamesNone", "core", "#include <vector>\n", {}},
        DepsCase{"OneNotIncluded",
                 "zp",
                 "#include \"zp/field.hpp\"\n#include \"core/model.hpp\"\n"
                 "// #include \"bytes/model.hpp\"\n",
                 {"library/CMakeLists.txt: the DEPS of zp name kyven_bytes, but no file of "
                  "library/zp/ includes a header of bytes; drop kyven_bytes from the DEPS of "
                  "zp"}},
        DepsCase{"IncludedThroughTheParentFolder", "engine", "#include \"core/../zp/field.hpp\"\n",
                 {}}),
    CaseName());

struct FaceCase {
  std::string name;
  std::optional<std::string> face;
  std::vector<std::string> faults;
  friend void PrintTo(const FaceCase& c, std::ostream* out) { *out << c.name; }
};

class FaceRule : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceRule, ListsEveryHeaderAndFolder) {
  // The folder's contents are the same for all the cases and only the face changes. zp.hpp is
  // among the headers, so Complete also shows that a face need not name itself. Faults for headers
  // come before those for folders.
  EXPECT_EQ(face_faults("zp", GetParam().face, {"basis.hpp", "field.hpp", "zp.hpp"}, {"wire"}),
            GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaceRule,
    testing::Values(
        FaceCase{"Complete",
                 "//   zp/field.hpp  the field\n//   zp/basis.hpp  the basis\n"
                 "//   zp/wire/      the bytes\n",
                 {}},
        FaceCase{"Missing",
                 std::nullopt,
                 {"library/zp/zp.hpp is missing: every module has a face, zp/zp.hpp, that says "
                  "what the module offers and lists its headers and sub-folders"}},
        FaceCase{"ShortNamesAndAFolderAsAWord",
                 "//   zp/field.hpp and basis.hpp\n//   zp/wire the bytes\n",
                 {"library/zp/zp.hpp does not name zp/basis.hpp: a module's face lists every "
                  "header of its folder",
                  "library/zp/zp.hpp does not name zp/wire/: a module's face lists every "
                  "sub-folder"}}),
    CaseName());

struct ListCase {
  std::string name;
  std::string list;
  std::vector<std::string> faults;
  friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

class ListRule : public testing::TestWithParam<ListCase> {};

TEST_P(ListRule, DepsNameOnlyModulesAbove) {
  EXPECT_EQ(order_faults(Layers::parse(GetParam().list)), GetParam().faults);
}

// Below holds a cycle of two modules. Only one half of it is a fault: text may name core, which
// stands above it, but core may not name text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListRule,
    testing::Values(
        ListCase{"Sample", std::string(sample_list), {}},
        ListCase{"Below",
                 "core kyven_text\ntext kyven_core\n",
                 {"library/CMakeLists.txt: the DEPS of core name kyven_text, which stands below "
                  "core in the list; a module uses only the modules above it: move what core "
                  "needs from text into core or into a module above both, and drop kyven_text "
                  "from the DEPS of core"}},
        ListCase{"Itself",
                 "core kyven_core\n",
                 {"library/CMakeLists.txt: the DEPS of core name kyven_core, the module itself; "
                  "drop it"}},
        ListCase{"Unknown",
                 "core\ntext kyven_core kyven_txet\n",
                 {"library/CMakeLists.txt: the DEPS of text name kyven_txet, which is no module "
                  "of the list; name a module by its target, kyven_<folder>"}}),
    CaseName());

// Pins the rule in parse that an entry pointing down the list is left out of named(). Were it
// kept, include_faults would accept core including a header of text.
TEST(ListRule, ABelowModuleIsNotNamed) {
  const Layers layers = Layers::parse("core kyven_text\ntext kyven_core\nzp kyven_core\n");
  EXPECT_EQ(layers.named("core"), (std::set<std::string>{}));
  EXPECT_EQ(layers.named("text"), (std::set<std::string>{"core"}));
}

struct BindingsCase {
  std::string name;
  std::string file;
  std::string text;
  std::vector<std::string> faults;
  friend void PrintTo(const BindingsCase& c, std::ostream* out) { *out << c.name; }
};

class BindingsRule : public testing::TestWithParam<BindingsCase> {};

TEST_P(BindingsRule, OwnFilesAndLibraryHeadersOnly) {
  const BindingsCase& c = GetParam();
  const std::set<fs::path> files{"bindings/circular.hpp", "bindings/common/python.hpp",
                                 "library/engine/solver.hpp", "tests/cpp/support/graphs.hpp"};
  const Exists exists = [&files](const fs::path& path) {
    return files.contains(path.lexically_normal());
  };
  EXPECT_EQ(bindings_faults(Layers::parse(sample_list), c.file, c.text, exists), c.faults);
}

// cli/dispatch.hpp is refused because library/cli/dispatch.hpp is not among the files, though cli
// is a module. Both paths of OutOfTheTree lead to a file that is in the set, so it is the test for
// ".." that refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingsRule,
    testing::Values(
        BindingsCase{"OwnAndLibrary", "bindings/circular.cpp",
                     "#include \"circular.hpp\"\n#include \"common/python.hpp\"\n"
                     "#include \"engine/solver.hpp\"\n#include \"cli/dispatch.hpp\"\n",
                     {"bindings/circular.cpp:4: the bindings include \"cli/dispatch.hpp\", which "
                      "is neither a file of bindings/ nor a header of a library module; they "
                      "include only their own files and library headers as \"<module>/...\""}},
        BindingsCase{"BesideTheFile", "bindings/common/records.cpp",
                     "#include \"python.hpp\"\n#include \"common/python.hpp\"\n", {}},
        BindingsCase{"Angled", "bindings/circular.cpp",
                     "#include <Python.h>\n#include <fmt/format.h>\n"
                     "#include <engine/solver.hpp>\n#include <cli/dispatch.hpp>\n",
                     {"bindings/circular.cpp:4: the bindings include <cli/dispatch.hpp>, which "
                      "is neither a file of bindings/ nor a header of a library module; they "
                      "include only their own files and library headers as \"<module>/...\""}},
        BindingsCase{"OutOfTheTree", "bindings/circular.cpp",
                     "#include \"../tests/cpp/support/graphs.hpp\"\n"
                     "#include \"engine/../../tests/cpp/support/graphs.hpp\"\n",
                     {"bindings/circular.cpp:1: the bindings include "
                      "\"../tests/cpp/support/graphs.hpp\", which is neither a file of bindings/ "
                      "nor a header of a library module; they include only their own files and "
                      "library headers as \"<module>/...\"",
                      "bindings/circular.cpp:2: the bindings include "
                      "\"engine/../../tests/cpp/support/graphs.hpp\", which is neither a file of "
                      "bindings/ nor a header of a library module; they include only their own "
                      "files and library headers as \"<module>/...\""}}),
    CaseName());

}  // namespace
