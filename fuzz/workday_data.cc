// The China workday set: the record kept on this device and the cloud's answer. Neither may
// crash on any text; a record that reads back is written again unchanged, and an answer is
// either read or refused with a FormatError.
#include <cstdint>
#include <string>

#include "app/model/china_workdays.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto cached = readWorkdayCache(text)) {
    FUZZ_EXPECT(readWorkdayCache(workdayCacheText(*cached)) == cached);
  }
  if (const auto answer = decodeJson(text)) {
    try {
      const ChinaWorkdays read = readWorkdayAnswer(*answer);
      FUZZ_EXPECT(readWorkdayCache(workdayCacheText(read)) == read);
    } catch (const FormatError&) {
    }
  }
  return 0;
}
