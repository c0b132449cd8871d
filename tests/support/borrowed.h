// A shared pointer that owns nothing, for handing a fixture's member to an interface that
// shares ownership: the fixture outlives everything the test starts.
#pragma once

#include <memory>

namespace tavirel::testing {

template <class T>
std::shared_ptr<T> borrowed(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

}  // namespace tavirel::testing
