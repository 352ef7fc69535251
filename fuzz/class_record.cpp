// The class record document reader: any bytes give records or one message,
// never a crash or a hang. A document that reads is valid JSON, and writing
// its records and reading them again gives the same records and the same
// text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "classes/record.hpp"
#include "json/reader.hpp"
#include "support/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = kyven::classes::record::decode(text);
  // The whole text walked without a schema, under a deeper cap.
  kyven::json::Reader reader(text, 64);
  auto walked = reader.skip();
  if (walked) {
    walked = reader.finish();
  }
  if (!document) {
    require(!document.error().empty(), "a failure without a message");
    return 0;
  }
  require(walked.has_value(), "a document that reads is no JSON text");
  const std::string written = kyven::classes::record::encode(*document);
  auto again = kyven::classes::record::decode(written);
  require(again.has_value(), "a written document does not read");
  require(*again == *document, "records change through writing and reading");
  require(kyven::classes::record::encode(*again) == written, "the text of records changes");
  return 0;
}
