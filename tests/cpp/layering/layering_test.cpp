// The layers of the library, checked against the build. library/CMakeLists.txt
// lists the modules lowest first, each with the modules it names in DEPS: a
// module includes its own headers and those of the modules its DEPS reach,
// directly or through each other, and names only modules above it, so the
// order of the list is the architecture. The bindings include any module's
// headers and their own files, nothing else. A fault names the file, the line
// and the modules, and says what to change.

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

std::string_view trim_front(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// --- the module list ---

struct ModuleLine {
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
    Layers layers;
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      std::vector<std::string> words;
      while (!(line = trim_front(line)).empty()) {
        const std::size_t word_end = std::min(line.find_first_of(" \t"), line.size());
        words.emplace_back(line.substr(0, word_end));
        line.remove_prefix(word_end);
      }
      if (words.empty()) continue;
      layers.lines_.push_back({words.front(), {words.begin() + 1, words.end()}});
    }
    for (std::size_t k = 0; k < layers.lines_.size(); ++k) {
      const ModuleLine& line = layers.lines_[k];
      layers.position_[line.name] = k;
      std::set<std::string> reach{line.name};
      for (const std::string& dep : line.deps) {
        const auto used = layers.reach_.find(module_of(dep));
        // A module below or unknown adds nothing; order_faults reports it.
        if (used != layers.reach_.end()) reach.insert(used->second.begin(), used->second.end());
      }
      layers.reach_[line.name] = std::move(reach);
    }
    return layers;
  }

  const std::vector<ModuleLine>& lines() const { return lines_; }
  bool is_module(std::string_view name) const { return position_.contains(std::string(name)); }
  std::size_t position(std::string_view name) const { return position_.at(std::string(name)); }
  // The module itself and every module its DEPS reach.
  const std::set<std::string>& reach(std::string_view name) const {
    return reach_.at(std::string(name));
  }

  // The module a DEPS entry names: kyven_zp names zp.
  static std::string module_of(std::string_view target) {
    return std::string(target.starts_with("kyven_") ? target.substr(6) : target);
  }

 private:
  std::vector<ModuleLine> lines_;
  std::map<std::string, std::size_t> position_;
  std::map<std::string, std::set<std::string>> reach_;
};

// Every DEPS entry of the list names a module above the one it stands in.
std::vector<std::string> order_faults(const Layers& layers) {
  std::vector<std::string> faults;
  for (const ModuleLine& line : layers.lines()) {
    for (const std::string& dep : line.deps) {
      const std::string used = Layers::module_of(dep);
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
  std::size_t line;
  std::string path;
};

// The #include "..." directives of a source text, with their line numbers.
std::vector<Include> quoted_includes(std::string_view text) {
  std::vector<Include> includes;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = trim_front(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (!line.starts_with('#')) continue;
    line = trim_front(line.substr(1));
    if (!line.starts_with("include")) continue;
    line = trim_front(line.substr(7));
    if (!line.starts_with('"')) continue;
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) continue;
    includes.push_back({number, std::string(line.substr(1, close - 1))});
  }
  return includes;
}

std::string first_folder(std::string_view path) {
  return std::string(path.substr(0, std::min(path.find('/'), path.size())));
}

std::string listed(const std::set<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

// The faults of one file of a module's folder; file is its path from the
// checkout, as library/zp/field.cpp.
std::vector<std::string> include_faults(const Layers& layers, const std::string& module,
                                        const fs::path& file, std::string_view text,
                                        const Exists& exists) {
  std::vector<std::string> faults;
  for (const Include& include : quoted_includes(text)) {
    const std::string where = fmt::format("{}:{}", file.generic_string(), include.line);
    const std::string used = first_folder(include.path);
    if (!layers.is_module(used)) {
      // Written relative to the including file: say the path it means.
      const fs::path relative = (file.parent_path() / include.path).lexically_normal();
      const fs::path below_library = relative.lexically_relative("library");
      const std::string means =
          exists(relative) && !below_library.empty() && *below_library.begin() != ".."
              ? fmt::format("write it as \"{}\"", below_library.generic_string())
              : std::string("a library header is included as \"<module>/...\"");
      faults.push_back(fmt::format("{}: {} includes \"{}\", which does not start with a module's "
                                   "folder; {}",
                                   where, module, include.path, means));
      continue;
    }
    if (layers.reach(module).contains(used)) continue;
    if (layers.position(used) < layers.position(module)) {
      faults.push_back(fmt::format(
          "{0}: {1} includes \"{2}\", but the DEPS of {1} reach only {3}; {4} stands above {1} "
          "in library/CMakeLists.txt, so if {1} really uses it, add kyven_{4} to the DEPS of {1}",
          where, module, include.path, listed(layers.reach(module)), used));
    } else {
      faults.push_back(fmt::format(
          "{0}: {1} includes \"{2}\", but {3} stands below {1} in library/CMakeLists.txt, and a "
          "module uses only the modules above it: move what {1} needs from {3} into {1} or into "
          "a module above both",
          where, module, include.path, used));
    }
  }
  return faults;
}

// The faults of one file below bindings/ (file as bindings/circular.cpp):
// every quoted include is a file of bindings/ (beside the including file or
// from the folder's top) or a header of a library module.
std::vector<std::string> bindings_faults(const Layers& layers, const fs::path& file,
                                         std::string_view text, const Exists& exists) {
  std::vector<std::string> faults;
  for (const Include& include : quoted_includes(text)) {
    const fs::path path(include.path);
    const bool climbs = std::find(path.begin(), path.end(), "..") != path.end();
    const bool own = exists(file.parent_path() / path) || exists("bindings" / path);
    const bool library = layers.is_module(first_folder(include.path)) && exists("library" / path);
    if (climbs || !(own || library)) {
      faults.push_back(fmt::format(
          "{}:{}: the bindings include \"{}\", which is neither a file of bindings/ nor a header "
          "of a library module; they include in quotes only their own files and library headers "
          "as \"<module>/...\"",
          file.generic_string(), include.line, include.path));
    }
  }
  return faults;
}

std::string joined(const std::vector<std::string>& faults) {
  return fmt::format("{}", fmt::join(faults, "\n"));
}

// --- the checkout ---

const Layers& build_layers() {
  static const Layers layers = Layers::parse(kyven::layering_test::module_list);
  return layers;
}

const fs::path& checkout() {
  static const fs::path root(kyven::layering_test::source_dir);
  return root;
}

bool exists_in_checkout(const fs::path& path) { return fs::is_regular_file(checkout() / path); }

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Every file below folder (a path from the checkout), sorted.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(checkout() / folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(checkout()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- the library and the bindings as they stand ---

TEST(ModuleList, NamesOnlyModulesAboveEachModule) {
  ASSERT_FALSE(build_layers().lines().empty());
  const auto faults = order_faults(build_layers());
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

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
  friend void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<ModuleCase> module_cases() {
  std::vector<ModuleCase> cases;
  for (const ModuleLine& line : build_layers().lines()) cases.push_back({line.name});
  return cases;
}

class ModuleIncludes : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleIncludes, StayWithinWhatItsDepsReach) {
  const std::string& module = GetParam().name;
  const fs::path folder = fs::path("library") / module;
  if (!fs::is_directory(checkout() / folder)) GTEST_SKIP() << folder << " has no files";
  std::vector<std::string> faults;
  for (const fs::path& file : files_below(folder)) {
    for (std::string& fault : include_faults(build_layers(), module, file,
                                             read_file(checkout() / file), exists_in_checkout)) {
      faults.push_back(std::move(fault));
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

INSTANTIATE_TEST_SUITE_P(Library, ModuleIncludes, testing::ValuesIn(module_cases()), CaseName());

TEST(BindingsIncludes, NameOnlyTheirOwnFilesAndLibraryHeaders) {
  std::vector<std::string> faults;
  std::size_t includes = 0;
  for (const fs::path& file : files_below("bindings")) {
    const std::string text = read_file(checkout() / file);
    includes += quoted_includes(text).size();
    for (std::string& fault : bindings_faults(build_layers(), file, text, exists_in_checkout)) {
      faults.push_back(std::move(fault));
    }
  }
  EXPECT_GT(includes, 0u) << "no include found below bindings/";
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// --- the rules on small lists and files ---

// core at the bottom; engine reaches core through zp and bytes; cli stands
// below zp without naming it.
constexpr std::string_view sample_list =
    "core\n"
    "text kyven_core\n"
    "bytes kyven_core\n"
    "zp kyven_bytes kyven_core\n"
    "engine kyven_zp\n"
    "cli kyven_text\n";

struct IncludeCase {
  std::string name;
  std::string module;
  std::string file;
  std::string text;
  std::vector<std::string> faults;
  friend void PrintTo(const IncludeCase& c, std::ostream* out) { *out << c.name; }
};

class IncludeRule : public testing::TestWithParam<IncludeCase> {};

TEST_P(IncludeRule, ReportsEveryIncludeOutsideTheReach) {
  const IncludeCase& c = GetParam();
  const std::set<fs::path> files{"library/zp/field.hpp", "library/engine/wire/model.hpp"};
  const Exists exists = [&files](const fs::path& path) { return files.contains(path); };
  EXPECT_EQ(include_faults(Layers::parse(sample_list), c.module, c.file, c.text, exists), c.faults);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeRule,
    testing::Values(
        IncludeCase{"OwnAndDirectDeps", "zp", "library/zp/basis.cpp",
                    "#include \"zp/field.hpp\"\n#include \"bytes/model.hpp\"\n"
                    "#include <vector>\n#include \"core/model.hpp\"\n",
                    {}},
        IncludeCase{"ReachedThroughDeps", "engine", "library/engine/solver.cpp",
                    "  #  include \"core/model.hpp\"\n#include \"bytes/digest.hpp\"\n", {}},
        IncludeCase{"CommentedOutAndAngled", "core", "library/core/model.hpp",
                    "// #include \"engine/solver.hpp\"\n#include <engine/solver.hpp>\n", {}},
        IncludeCase{
            "AboveButNotReached",
            "cli",
            "library/cli/dispatch.cpp",
            "#pragma once\n\n#include \"text/utf8.hpp\"\n#include \"zp/field.hpp\"\n",
            {"library/cli/dispatch.cpp:4: cli includes \"zp/field.hpp\", but the DEPS of cli "
             "reach only cli, core, text; zp stands above cli in library/CMakeLists.txt, so if "
             "cli really uses it, add kyven_zp to the DEPS of cli"}},
        IncludeCase{
            "Below",
            "zp",
            "library/zp/field.cpp",
            "#include \"engine/field.hpp\"\n",
            {"library/zp/field.cpp:1: zp includes \"engine/field.hpp\", but engine stands below "
             "zp in library/CMakeLists.txt, and a module uses only the modules above it: move "
             "what zp needs from engine into zp or into a module above both"}},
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
                    "#include \"zp/field.hpp\"\n#include \"atlas/model.hpp\"\n",
                    {"library/engine/solver.cpp:2: engine includes \"atlas/model.hpp\", which "
                     "does not start with a module's folder; a library header is included as "
                     "\"<module>/...\""}}),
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

TEST(ListRule, ABelowModuleLendsNothingToTheReach) {
  const Layers layers = Layers::parse("core kyven_text\ntext kyven_core\nzp kyven_core\n");
  EXPECT_EQ(layers.reach("core"), (std::set<std::string>{"core"}));
  EXPECT_EQ(layers.reach("text"), (std::set<std::string>{"core", "text"}));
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

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingsRule,
    testing::Values(
        BindingsCase{"OwnAndLibrary", "bindings/circular.cpp",
                     "#include \"circular.hpp\"\n#include \"common/python.hpp\"\n"
                     "#include \"engine/solver.hpp\"\n#include \"cli/dispatch.hpp\"\n",
                     {"bindings/circular.cpp:4: the bindings include \"cli/dispatch.hpp\", which "
                      "is neither a file of bindings/ nor a header of a library module; they "
                      "include in quotes only their own files and library headers as "
                      "\"<module>/...\""}},
        BindingsCase{"BesideTheFile", "bindings/common/records.cpp",
                     "#include \"python.hpp\"\n#include \"common/python.hpp\"\n", {}},
        BindingsCase{"OutOfTheTree", "bindings/circular.cpp",
                     "#include \"../tests/cpp/support/graphs.hpp\"\n",
                     {"bindings/circular.cpp:1: the bindings include "
                      "\"../tests/cpp/support/graphs.hpp\", which is neither a file of bindings/ "
                      "nor a header of a library module; they include in quotes only their own "
                      "files and library headers as \"<module>/...\""}}),
    CaseName());

}  // namespace
