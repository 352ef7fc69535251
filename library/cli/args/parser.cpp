/*
 * Turns an argument vector into Matches, or into the help, version or error text that ends the
 * run. One left-to-right pass sends words to long_option, short_option or positional; values then
 * go through store, which splits lists, and store_one, which converts by the row's kind. The first
 * outcome stops the pass. After the last word, missing_rows checks what was given and finish adds
 * defaults before building the Matches, in that order. Per-row state lives in vectors indexed by
 * the row's position in the table.
 */
#include "cli/args/parser.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/args/render.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace kyven::cli::args {

// Removing the entry means a second call with the same id gives nullopt. An entry holding an empty
// list is still returned, which keeps it distinct from an absent one.
std::optional<std::vector<Value>> Matches::remove(std::string_view id) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [id](const auto& entry) { return entry.first == id; });
  if (found == entries_.end()) {
    return std::nullopt;
  }
  // The values have to be moved out before erase, which invalidates the iterator.
  std::vector<Value> values = std::move(found->second);
  entries_.erase(found);
  return values;
}

namespace {

// These two names are matched before the table is searched, so a row with the same long name would
// never be reached.
constexpr std::string_view help_name = "help";
constexpr std::string_view version_name = "version";

// One run of the parser over one argument vector.
class Parser {
 public:
  // Keeps a reference to the table and a span over the arguments, so both must outlive the parser.
  Parser(const Table& table, std::span<const std::string> argv)
      : table_(table),
        argv_(argv),
        bin_(render::bin_name(table, argv)),
        values_(table.rows.size()),
        occurrences_(table.rows.size(), 0) {}

  Parsed run() {
    bool only_positionals = false;
    // Starts at 1 to skip the program name; an empty vector simply runs no iteration. The index is
    // a member because long_option advances it past the values it consumes.
    for (position_ = 1; position_ < argv_.size(); ++position_) {
      const std::string& word = argv_[position_];
      std::optional<ParseOutcome> outcome;
      // Has to come before the "--" prefix test, or the separator would be read as an option with
      // an empty name. Only the first one separates: a later "--" is an ordinary positional word.
      if (!only_positionals && word == "--") {
        only_positionals = true;
      } else if (!only_positionals && word.starts_with("--")) {
        outcome = long_option(word);
      } else if (!only_positionals && word.size() > 1 && word.front() == '-') {
        // The size test lets a lone "-" through as a positional word.
        outcome = short_option(word);
      } else {
        outcome = positional(word);
      }
      if (outcome) {
        return std::unexpected(std::move(*outcome));
      }
    }
    // Runs after the whole pass, so a help or version request wins over a missing required
    // argument. An error in an earlier word still wins over a later request.
    if (auto outcome = missing_rows()) {
      return std::unexpected(std::move(*outcome));
    }
    return finish();
  }

 private:
  ParseOutcome usage_error(std::string_view message, std::vector<std::string> tips = {}) const {
    return {ParseOutcome::Kind::Error,
            render::error(message, tips, render::usage(table_, bin_))};
  }
  // For a bad or missing value of a known option: the message goes out without the usage line.
  static ParseOutcome plain_error(std::string_view message, std::vector<std::string> tips = {}) {
    return {ParseOutcome::Kind::Error, render::error(message, tips, std::nullopt)};
  }

  ParseOutcome unexpected_argument(std::string_view word) const {
    std::string shown = text::visible(word);
    std::vector<std::string> tips;
    if (word.starts_with("-")) {
      std::optional<std::string_view> suggestion;
      if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        // Only the part before "=" is compared, so "--thread=4" is matched as "thread" and can
        // suggest "--threads".
        suggestion = similar(name.substr(0, name.find('=')), visible_long_names());
      }
      if (suggestion) {
        tips.push_back(fmt::format("a similar argument exists: '--{}'", *suggestion));
      } else {
        // Reached for single-dash words and for long ones with no close match, where the user may
        // have meant a value.
        tips.push_back(fmt::format("to pass '{}' as a value, use '-- {}'", shown, shown));
      }
    }
    return usage_error(fmt::format("unexpected argument '{}' found", shown), std::move(tips));
  }

  // Hidden rows are skipped so that a typo does not reveal them. The built-in names are appended
  // because they have no row.
  std::vector<std::string_view> visible_long_names() const {
    std::vector<std::string_view> names;
    for (const auto& row : table_.rows) {
      if (!row.positional() && !row.hidden) {
        names.push_back(row.long_name);
      }
    }
    names.push_back(help_name);
    names.push_back(version_name);
    return names;
  }

  std::optional<ParseOutcome> request(ParseOutcome::Kind kind) const {
    if (kind == ParseOutcome::Kind::Help) {
      return ParseOutcome{kind, render::help(table_, bin_)};
    }
    return ParseOutcome{kind, fmt::format("{} {}\n", table_.name, table_.version)};
  }

  // Only the exact words match, so "-hV" is unexpected, and so is a bare negative number such as
  // "-5".
  std::optional<ParseOutcome> short_option(std::string_view word) {
    if (word == "-h") {
      return request(ParseOutcome::Kind::Help);
    }
    if (word == "-V") {
      return request(ParseOutcome::Kind::Version);
    }
    return unexpected_argument(word);
  }

  std::optional<ParseOutcome> long_option(std::string_view word) {
    std::size_t equals = word.find('=');
    // For "--dim=3" the "=" is at 5, so the name takes 3 characters from position 2: "dim". The
    // first "=" splits, so "--atlas=a=b" carries the value "a=b".
    std::string_view name = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    // Being optional keeps "--dim=", an empty attached value, apart from "--dim", which may take
    // the next word.
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) {
      attached = word.substr(equals + 1);
    }
    if (name == help_name || name == version_name) {
      if (attached) {
        return unexpected_value(fmt::format("--{}", name), *attached);
      }
      return request(name == help_name ? ParseOutcome::Kind::Help : ParseOutcome::Kind::Version);
    }
    auto found = std::find_if(table_.rows.begin(), table_.rows.end(), [name](const Row& row) {
      return !row.positional() && row.long_name == name;
    });
    if (found == table_.rows.end()) {
      return unexpected_argument(word);
    }
    const auto index = static_cast<std::size_t>(found - table_.rows.begin());
    const Row& row = *found;
    const bool single = row.multiplicity == Multiplicity::One;
    // Tested before the count goes up and before any value is read, so a repeat is reported even
    // if its value is also bad.
    if (single && occurrences_[index] > 0) {
      return usage_error(
          fmt::format("the argument '{}' cannot be used multiple times", render::display(row)));
    }
    ++occurrences_[index];
    if (!row.takes_value()) {
      if (attached) {
        return unexpected_value(render::display(row), *attached);
      }
      values_[index].emplace_back(std::in_place_type<bool>, true);
      return std::nullopt;
    }

    // An attached value counts as the first one and the rest come from the following words.
    // Collection stops at the wanted number, at the end of the arguments or at a word starting
    // with "-".
    const std::size_t wanted = row.values_per_occurrence();
    std::vector<std::string_view> words;
    if (attached) {
      words.push_back(*attached);
    }
    // A word that begins with "-" is never a detached value: a negative
    // number must be attached with "=".
    while (words.size() < wanted && position_ + 1 < argv_.size() &&
           !argv_[position_ + 1].starts_with("-")) {
      // Moves the shared index so that run does not read the value again as a positional word.
      ++position_;
      words.emplace_back(argv_[position_]);
    }
    if (words.empty()) {
      return missing_value(row);
    }
    // No value at all was handled above; this is the partial case. A row wanting 3 values and
    // given "4 7" before the next option reports 3 required but 2 were provided.
    if (words.size() < wanted) {
      return usage_error(fmt::format("{} values required for '{}' but {} {} provided", wanted,
                                     render::display(row), words.size(),
                                     words.size() == 1 ? "was" : "were"));
    }
    for (std::string_view value : words) {
      if (auto outcome = store(index, value)) {
        return outcome;
      }
    }
    return std::nullopt;
  }

  // The cursor skips option rows and stops at the next positional row; past the end of the table
  // the word has no place.
  std::optional<ParseOutcome> positional(std::string_view word) {
    while (next_positional_ < table_.rows.size() &&
           !table_.rows[next_positional_].positional()) {
      ++next_positional_;
    }
    if (next_positional_ >= table_.rows.size()) {
      return unexpected_argument(word);
    }
    const std::size_t index = next_positional_;
    ++occurrences_[index];
    // A row that takes more than one value keeps the cursor, so it receives all remaining
    // positional words. A positional row placed after it would never be filled.
    if (table_.rows[index].multiplicity == Multiplicity::One) {
      ++next_positional_;
    }
    return store(index, word);
  }

  ParseOutcome unexpected_value(std::string_view shown_option, std::string_view value) const {
    return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                   text::visible(value), shown_option));
  }

  ParseOutcome missing_value(const Row& row) const {
    std::string message =
        fmt::format("a value is required for '{}' but none was supplied", render::display(row));
    if (row.kind == Kind::Choice) {
      message += fmt::format("\n  {}", render::possible_values(row));
    }
    return plain_error(message);
  }

  ParseOutcome invalid_value(const Row& row, std::string_view word, std::string_view reason) const {
    return plain_error(fmt::format("invalid value '{}' for '{}': {}", text::visible(word),
                                   render::display(row), reason));
  }

  // Converts one word (one piece of a list) and stores it under the row.
  std::optional<ParseOutcome> store(std::size_t index, std::string_view word) {
    const Row& row = table_.rows[index];
    // For "1,2" the first comma is at 1, giving "1" and a new start of 2; the next search finds
    // none, so "2" is the last piece. Empty pieces are kept: "a," also passes on "", which the
    // conversion then judges.
    if (row.multiplicity == Multiplicity::List) {
      std::size_t start = 0;
      while (true) {
        std::size_t comma = word.find(',', start);
        std::string_view piece = word.substr(start, comma == word.npos ? word.npos : comma - start);
        if (auto outcome = store_one(index, piece)) {
          return outcome;
        }
        if (comma == word.npos) {
          return std::nullopt;
        }
        start = comma + 1;
      }
    }
    return store_one(index, word);
  }

  // Converts one piece by the row's kind and appends it to the row's values.
  std::optional<ParseOutcome> store_one(std::size_t index, std::string_view piece) {
    const Row& row = table_.rows[index];
    std::vector<Value>& into = values_[index];
    switch (row.kind) {
      case Kind::Path:
        // An empty path counts as a missing value. Other bytes are taken as they are, without the
        // UTF-8 check that text values get.
        if (piece.empty()) {
          return missing_value(row);
        }
        into.emplace_back(std::in_place_type<std::string>, piece);
        return std::nullopt;
      case Kind::Text:
        // Words arrive as the operating system's bytes; a text value must be
        // text.
        if (auto fault = text::utf8::first_fault(piece)) {
          return invalid_value(row, piece, fault->description());
        }
        into.emplace_back(std::in_place_type<std::string>, piece);
        return std::nullopt;
      case Kind::Count: {
        auto number = text::number::parse_u64(piece);
        if (!number) {
          return invalid_value(row, piece, number.error());
        }
        into.emplace_back(std::in_place_type<std::uint64_t>, *number);
        return std::nullopt;
      }
      case Kind::Modulus: {
        // Parsed as signed 64-bit so that a negative number gets the range message below. The
        // range test also makes the narrowing cast exact.
        auto number = text::number::parse_i64(piece);
        if (!number) {
          return invalid_value(row, piece, number.error());
        }
        if (*number < 0 || *number > 4294967295LL) {
          return invalid_value(row, piece, fmt::format("{} is not in 0..=4294967295", *number));
        }
        into.emplace_back(std::in_place_type<std::uint32_t>, static_cast<std::uint32_t>(*number));
        return std::nullopt;
      }
      case Kind::Real: {
        auto number = text::number::parse_f64(piece);
        if (!number) {
          return invalid_value(row, piece, number.error());
        }
        into.emplace_back(std::in_place_type<double>, *number);
        return std::nullopt;
      }
      case Kind::Choice: {
        auto choice = choose(row, piece);
        if (!choice) {
          return std::move(choice.error());
        }
        into.emplace_back(std::in_place_type<Choice>, *choice);
        return std::nullopt;
      }
      case Kind::Flag:
        break;
    }
    into.emplace_back(std::in_place_type<bool>, true);
    return std::nullopt;
  }

  // The match is exact, and the result is the name's position in row.choices, so that order has to
  // agree with whatever maps the index back. Invalid UTF-8 skips the comparison and is reported as
  // an invalid value.
  std::expected<Choice, ParseOutcome> choose(const Row& row, std::string_view word) const {
    if (word.empty()) {
      return std::unexpected(missing_value(row));
    }
    if (text::utf8::is_valid(word)) {
      for (std::size_t k = 0; k < row.choices.size(); ++k) {
        if (row.choices[k] == word) {
          return Choice{k};
        }
      }
    }
    std::vector<std::string> tips;
    if (auto suggestion = similar(text::utf8::lossy(word), row.choices)) {
      tips.push_back(fmt::format("a similar value exists: '{}'", *suggestion));
    }
    return std::unexpected(
        plain_error(fmt::format("invalid value '{}' for '{}'\n  {}", text::visible(word),
                                render::display(row),
                                render::possible_values(row)),
                    std::move(tips)));
  }

  // Counts only what the command line gave: a row filled by its default does not satisfy another
  // row's requirement. The first loop completes the used list before the second reads it, so
  // requirements can point forwards or backwards in the table.
  std::optional<ParseOutcome> missing_rows() const {
    std::vector<std::string> missing;
    std::vector<bool> used(table_.rows.size(), false);
    for (std::size_t k = 0; k < table_.rows.size(); ++k) {
      used[k] = occurrences_[k] > 0;
      if (table_.rows[k].required && !used[k]) {
        missing.push_back(render::display(table_.rows[k]));
      }
    }
    // A row given without a row it requires makes that row missing too.
    for (std::size_t k = 0; k < table_.rows.size(); ++k) {
      if (!used[k]) {
        continue;
      }
      for (std::size_t t = 0; t < table_.rows.size(); ++t) {
        const auto& required = table_.rows[k].requires_rows;
        if (!used[t] &&
            std::find(required.begin(), required.end(), table_.rows[t].id) != required.end()) {
          std::string shown = render::display(table_.rows[t]);
          // Two given rows can require the same absent one, or it can already be listed as
          // required; it is shown once.
          if (std::find(missing.begin(), missing.end(), shown) == missing.end()) {
            missing.push_back(std::move(shown));
          }
        }
      }
    }
    if (missing.empty()) {
      return std::nullopt;
    }
    std::string message = "the following required arguments were not provided:";
    for (const auto& shown : missing) {
      message += fmt::format("\n  {}", shown);
    }
    return ParseOutcome{ParseOutcome::Kind::Error,
                        render::error(message, {}, render::usage_of(table_, bin_, used))};
  }

  // Defaults go through store, so they are split and converted like typed words. The values are
  // moved out, so this can run only once per parser.
  Parsed finish() {
    Matches matches;
    for (std::size_t k = 0; k < table_.rows.size(); ++k) {
      const Row& row = table_.rows[k];
      if (occurrences_[k] == 0) {
        if (row.kind == Kind::Flag) {
          values_[k].emplace_back(std::in_place_type<bool>, false);
        } else if (row.default_text) {
          if (auto outcome = store(k, *row.default_text)) {
            return std::unexpected(std::move(*outcome));
          }
        } else {
          // Leaves no entry, which is how a reader of the Matches sees that the option was absent.
          continue;
        }
      }
      matches.insert(row.id, std::move(values_[k]));
    }
    return matches;
  }

  const Table& table_;
  std::span<const std::string> argv_;
  std::string bin_;
  // Both vectors run parallel to table_.rows. Occurrences are counted separately because a repeat
  // has to be detected and a default must not look like given input.
  std::vector<std::vector<Value>> values_;
  std::vector<std::size_t> occurrences_;
  std::size_t position_ = 1;
  std::size_t next_positional_ = 0;
};

}  // namespace

// A fresh parser per call, so no counts or cursors carry over.
Parsed parse(const Table& table, std::span<const std::string> argv) {
  return Parser(table, argv).run();
}

// Works out the program name again, since the parser that held it is gone by the time a caller
// finds such an error.
ParseOutcome usage_error(const Table& table, std::span<const std::string> argv,
                         std::string_view message) {
  return {ParseOutcome::Kind::Error,
          render::error(message, {}, render::usage(table, render::bin_name(table, argv)))};
}

std::string help_text(const Table& table, std::span<const std::string> argv) {
  return render::help(table, render::bin_name(table, argv));
}

}  // namespace kyven::cli::args
