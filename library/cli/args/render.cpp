/*
 * Builds the text a user sees from a Table: usage lines, the help page and usage errors. Small
 * helpers format one row each, and help collects their results as label and text pairs, picks one
 * layout for the whole page and lets write_section print each section. The functions hold no state
 * and return strings without printing them. usage, usage_of and help share the same row
 * formatters, so a change to one of those shows up in all three.
 */
#include "cli/args/render.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "files/path.hpp"
#include "text/utf8.hpp"

namespace kyven::cli::args::render {

namespace {

// Help lines longer than this put every help text under its argument instead
// of beside it, broken into lines of at most this width.
constexpr std::size_t help_width = 100;

// Indent of a help text placed under its argument.
constexpr std::string_view next_line_indent = "          ";

struct Entry {
  // The argument as the left column of the help shows it: "  <INPUT>",
  // "      --dim <D>", "  -h, --help".
  std::string label;
  std::string help;
};

// A row with several values shows each in its own brackets: names U, V and COST give "<U> <V>
// <COST>".
std::string values_of(const Row& row) {
  std::string text;
  for (const auto& name : row.value_names) {
    if (!text.empty()) {
      text += ' ';
    }
    text += fmt::format("<{}>", name);
  }
  return text;
}

// A positional in usage and help: "<INPUT>", "[OTHER]", "<SHARDS>...".
std::string positional_usage(const Row& row) {
  std::string text = row.required ? fmt::format("<{}>", row.value_names.front())
                                  : fmt::format("[{}]", row.value_names.front());
  if (row.multiplicity != Multiplicity::One) {
    text += "...";
  }
  return text;
}

// Appends the default and then the possible values to the help text, with single spaces between
// the parts. The separator is skipped when the row has no help, so the result never starts with a
// space from here.
std::string help_of(const Row& row) {
  std::string text = row.help;
  auto append = [&text](std::string_view part) {
    if (!text.empty()) {
      text += ' ';
    }
    text += part;
  };
  // A flag takes no value, so a default text on it would mean nothing to the reader and is not
  // shown.
  if (row.default_text && row.kind != Kind::Flag) {
    append(fmt::format("[default: {}]", *row.default_text));
  }
  if (row.kind == Kind::Choice) {
    append(possible_values(row));
  }
  return text;
}

// Breaks text at spaces into lines that fit beside the indent within
// help_width columns; a longer word keeps a line of its own.
std::string wrapped(std::string_view text, std::string_view indent) {
  // With the 10-column indent this leaves 90 columns. The subtraction is unsigned, so an indent
  // longer than help_width would wrap to a huge number.
  const std::size_t room = help_width - indent.size();
  std::string out;
  std::size_t line = 0;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    // The last word has no space after it. Without the npos case, space + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    // Two spaces in a row yield an empty word; skipping it collapses them into one.
    if (word.empty()) {
      continue;
    }
    // The extra 1 is the joining space. With 90 columns of room and 85 used, a 4-letter word still
    // fits (85 + 1 + 4 = 90), while a 5-letter one starts a new line.
    if (line > 0 && line + 1 + word.size() > room) {
      out += '\n';
      line = 0;
    }
    if (line == 0) {
      out += indent;
    } else {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
  }
  return out;
}

// Prints a heading and its entries, or nothing for an empty section. next_line comes from the
// caller so that both sections of a help page use the same layout.
void write_section(std::string& out, std::string_view title, const std::vector<Entry>& entries,
                   bool next_line) {
  if (entries.empty()) {
    return;
  }
  out += fmt::format("\n{}:\n", title);
  // The column width is measured for this section alone, so arguments and options may align at
  // different columns.
  std::size_t width = 0;
  for (const auto& entry : entries) {
    width = std::max(width, entry.label.size());
  }
  bool first = true;
  for (const auto& entry : entries) {
    if (next_line) {
      if (!first) {
        out += '\n';
      }
      out += entry.label;
      out += '\n';
      if (!entry.help.empty()) {
        out += fmt::format("{}\n", wrapped(entry.help, next_line_indent));
      }
    } else if (entry.help.empty()) {
      out += fmt::format("{}\n", entry.label);
    } else {
      out += fmt::format("{:<{}}  {}\n", entry.label, width, entry.help);
    }
    first = false;
  }
}

}  // namespace

// Falls back to the table's name when argv is empty or its first word has no file name part.
std::string bin_name(const Table& table, std::span<const std::string> argv) {
  if (!argv.empty()) {
    if (auto name = files::file_name(argv.front())) {
      return files::display_name(*name);
    }
  }
  return table.name;
}

// Names a row in brief. Unlike positional_usage, it puts angle brackets around a positional even
// when it is optional.
std::string display(const Row& row) {
  if (row.positional()) {
    std::string text = fmt::format("<{}>", row.value_names.front());
    if (row.multiplicity != Multiplicity::One) {
      text += "...";
    }
    return text;
  }
  if (!row.takes_value()) {
    return fmt::format("--{}", row.long_name);
  }
  return fmt::format("--{} {}", row.long_name, values_of(row));
}

// Two passes put required options ahead of all positionals, whatever their order in the table.
// Optional options are covered by "[OPTIONS]".
std::string usage(const Table& table, std::string_view bin) {
  std::string text = fmt::format("{} [OPTIONS]", bin);
  for (const auto& row : table.rows) {
    if (!row.positional() && row.required) {
      text += ' ' + display(row);
    }
  }
  for (const auto& row : table.rows) {
    if (row.positional()) {
      text += ' ' + positional_usage(row);
    }
  }
  return text;
}

// used runs parallel to table.rows and is indexed without a check, so it must have at least as
// many elements.
std::string usage_of(const Table& table, std::string_view bin, const std::vector<bool>& used) {
  std::string text(bin);
  for (std::size_t k = 0; k < table.rows.size(); ++k) {
    const Row& row = table.rows[k];
    if (!row.positional() && (row.required || used[k])) {
      text += ' ' + display(row);
    }
  }
  for (std::size_t k = 0; k < table.rows.size(); ++k) {
    const Row& row = table.rows[k];
    if (row.positional() && (row.required || used[k])) {
      text += ' ' + positional_usage(row);
    }
  }
  return text;
}

std::string possible_values(const Row& row) {
  std::string list;
  for (auto name : row.choices) {
    if (!list.empty()) {
      list += ", ";
    }
    list += name;
  }
  return fmt::format("[possible values: {}]", list);
}

std::string help(const Table& table, std::string_view bin) {
  std::vector<Entry> arguments;
  std::vector<Entry> options;
  for (const auto& row : table.rows) {
    if (row.hidden) {
      continue;
    }
    if (row.positional()) {
      arguments.push_back({"  " + positional_usage(row), help_of(row)});
    } else {
      options.push_back({"      " + display(row), help_of(row)});
    }
  }
  // These two are not table rows, so they are added by hand, after the table's own options.
  options.push_back({"  -h, --help", "Print help"});
  options.push_back({"  -V, --version", "Print version"});

  // Measured over both sections, since one entry that is too long switches the whole page.
  std::size_t width = 0;
  for (const auto* section : {&arguments, &options}) {
    for (const auto& entry : *section) {
      width = std::max(width, entry.label.size());
    }
  }
  bool next_line = false;
  for (const auto* section : {&arguments, &options}) {
    for (const auto& entry : *section) {
      // The 2 is the gap between columns. A widest label of 30 leaves 68 characters for help (30 +
      // 2 + 68 = 100); a text of 69 moves every help text under its label.
      next_line = next_line || width + 2 + entry.help.size() > help_width;
    }
  }

  std::string out;
  if (!table.about.empty()) {
    out += table.about;
    out += "\n\n";
  }
  out += fmt::format("Usage: {}\n", usage(table, bin));
  write_section(out, "Arguments", arguments, next_line);
  write_section(out, "Options", options, next_line);
  if (!table.after_help.empty()) {
    out += fmt::format("\n{}\n", table.after_help);
  }
  return out;
}

std::string error(std::string_view message, const std::vector<std::string>& tips,
                  const std::optional<std::string>& usage_line) {
  std::string out = fmt::format("error: {}", message);
  if (!tips.empty()) {
    out += '\n';
    for (const auto& tip : tips) {
      out += fmt::format("\n  tip: {}", tip);
    }
  }
  if (usage_line) {
    out += fmt::format("\n\nUsage: {}", *usage_line);
  }
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

}  // namespace kyven::cli::args::render
