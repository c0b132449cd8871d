/*
 * Picks the text shown for a failure and decides whether it is network-type, both by the dynamic
 * type of the exception. The exception_ptr overloads rethrow to reach the object and hand it to
 * the reference overloads, which hold the rules.
 */
#include "app/errors/failures.h"

#include "app/l10n/l10n.h"

namespace tavirel {

std::string LocalizedError::text() const {
  return appText(chinese_, english_);
}

std::string errorDisplayText(const std::exception& error) {
  if (auto* localized = dynamic_cast<const LocalizedError*>(&error)) return localized->text();
  return error.what();
}

std::string errorDisplayText(std::exception_ptr error) {
  // A null pointer means no failure, and rethrowing it would be undefined.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorDisplayText(e);
  } catch (...) {
    return "Unknown error";
  }
}

bool isNetworkFailure(const std::exception& error) {
  if (dynamic_cast<const SocketError*>(&error) || dynamic_cast<const TimeoutError*>(&error) ||
      dynamic_cast<const HttpProtocolError*>(&error)) {
    return true;
  }
  // A 503 counts as network-type, a 404 does not.
  if (auto* api = dynamic_cast<const ApiException*>(&error)) return api->status() >= 500;
  return false;
}

bool isNetworkFailure(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isNetworkFailure(e);
  } catch (...) {
    return false;
  }
}

}  // namespace tavirel
