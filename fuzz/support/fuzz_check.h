// What every fuzz target shares: a broken expectation stops the run as a finding, and the
// program's own typed failures are an accepted outcome of any parser.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "app/platform/base/errors.h"

namespace tavirel::fuzz {

[[noreturn]] inline void expectationFailed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz expectation failed: %s\n", file, line, what);
  std::abort();
}

// Runs `parse`; a tavirel::Error it throws is a refusal the program handles. Anything else
// escapes and ends the run (libFuzzer reports the uncaught exception).
template <typename Parse>
bool refusedOrDone(Parse&& parse) {
  try {
    parse();
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tavirel::fuzz

#define FUZZ_EXPECT(condition)                                                            \
  do {                                                                                    \
    if (!(condition)) ::tavirel::fuzz::expectationFailed(__FILE__, __LINE__, #condition); \
  } while (false)
