// Telling what kind of failure a stored exception is, for tests that check how work failed.
#pragma once

#include <exception>

namespace tavirel::testing {

// Whether `error` holds an E (or a type derived from it); false for no error.
template <typename E>
bool isA(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavirel::testing
