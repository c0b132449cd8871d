// Cloud answers with a failing status; input: the status on the first line, the body after it.
// The body must be a JSON object, and its error envelope gives the ApiException's message and
// code (the texts of "error"."message" and "code" when present and not null, else
// "HTTP <status>" and ""). Network-type failures are 500 and up.
#include <charconv>
#include <cstdint>
#include <string>

#include "app/cloud/api.h"
#include "app/errors/failures.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// The envelope's detail as the client reads it, or none.
std::optional<std::string> envelopeText(const ordered_json& body, const char* key) {
  const auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  const auto value = error->find(key);
  if (value == error->end() || value->is_null()) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(text.find('\n'), text.size());
  int status = 500;
  std::from_chars(text.data(), text.data() + lineEnd, status);
  if (status < 300 || status > 599) status = 500;
  const Bytes body(data + std::min(lineEnd + 1, size), data + size);

  ordered_json answer;
  if (!fuzz::refusedOrDone([&] { answer = decodeCloudAnswer(body, status, "text/html"); })) {
    return 0;
  }
  FUZZ_EXPECT(answer.is_object());
  const ApiException error = apiExceptionFor(status, answer);
  FUZZ_EXPECT(error.status() == status);
  FUZZ_EXPECT(error.message() ==
              envelopeText(answer, "message").value_or("HTTP " + std::to_string(status)));
  FUZZ_EXPECT(error.code() == envelopeText(answer, "code").value_or(""));
  // The text form is a C string: a message with a NUL ("\u0000") shows up to it.
  const std::string shown = error.message().substr(0, error.message().find('\0'));
  FUZZ_EXPECT(error.what() == shown);
  FUZZ_EXPECT(errorDisplayText(std::make_exception_ptr(error)) == shown);
  FUZZ_EXPECT(isNetworkFailure(error) == (status >= 500));
  return 0;
}
