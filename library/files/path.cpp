/*
 * Splits paths purely as text: file_name and parent_directory share one scan for the last
 * component, so both divide a path such as "a/b/." at the same place.
 */
#include "files/path.hpp"

#include "text/quote.hpp"

namespace kyven::files {

namespace {

// The last component that counts, as a view into path: interior "."
// components are skipped, a leading one is kept.
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t position = 0;
  while (position < path.size()) {
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view component = path.substr(position, end - position);
    if (!component.empty() && (component != "." || position == 0)) {
      last = component;
    }
    position = end + 1;
  }
  return last;
}

}  // namespace

std::string display_name(std::string_view path) { return text::visible(path); }

std::optional<std::string_view> file_name(std::string_view path) {
  auto last = last_component(path);
  if (!last || *last == "." || *last == "..") {
    return std::nullopt;
  }
  return last;
}

std::string parent_directory(std::string_view path) {
  auto last = last_component(path);
  // last points into path's own bytes, so the pointer difference is the component's offset: 2 for
  // "a/b/.", which the loop trims to 1, leaving "a".
  std::size_t end = last ? static_cast<std::size_t>(last->data() - path.data()) : path.size();
  while (end > 0 && path[end - 1] == '/') {
    --end;
  }
  if (end > 0) {
    return std::string(path.substr(0, end));
  }
  // Nothing but slashes stood before the component: "/b" and "//" give "/", while "b" and an empty
  // path give ".".
  return !path.empty() && path.front() == '/' ? "/" : ".";
}

}  // namespace kyven::files
