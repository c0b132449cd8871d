/*
 * Checks how an exception becomes the text shown to the user, in the language then in force, and
 * which exceptions count as network failures.
 */
#include "app/errors/failures.h"

#include <gtest/gtest.h>

#include "app/l10n/l10n.h"

namespace tavirel {
namespace {

TEST(ErrorsTest, DisplayTextOfEachKind) {
  setLanguageOverride("en");
  struct Case {
    // An exception_ptr keeps the concrete type, so one table can hold unrelated classes.
    std::exception_ptr error;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(StateError("Syncing or signing in. Please wait.")),
       "Bad state: Syncing or signing in. Please wait."},
      {std::make_exception_ptr(ArgumentError("bad")), "Invalid argument(s): bad"},
      {std::make_exception_ptr(UnsupportedError("no")), "Unsupported operation: no"},
      {std::make_exception_ptr(ApiException(502, "HTTP 502", "")), "HTTP 502"},
      {std::make_exception_ptr(LoginRequiredException()), "Please sign in first"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorDisplayText(c.error), c.text);
}

TEST(ErrorsTest, OwnErrorsFollowTheLanguageWhenTheTextIsTaken) {
  setLanguageOverride("en");
  LoginRequiredException error;
  // The switch comes after construction: an exception that stored its text when made would still
  // give the English one.
  setLanguageOverride("zh");
  EXPECT_EQ(errorDisplayText(error), "请先登录你的账号");
  // The override outlives the test, so it is put back for whatever runs next in this process.
  setLanguageOverride("system");
}

TEST(ErrorsTest, NetworkTypeFailures) {
  EXPECT_TRUE(isNetworkFailure(std::make_exception_ptr(SocketError("refused"))));
  EXPECT_TRUE(isNetworkFailure(std::make_exception_ptr(TimeoutError("slow"))));
  EXPECT_TRUE(isNetworkFailure(std::make_exception_ptr(HttpProtocolError("garbled"))));
  EXPECT_TRUE(isNetworkFailure(std::make_exception_ptr(ApiException(503, "HTTP 503", ""))));
  // For an ApiException the status decides: 503 above counts, 499 does not.
  EXPECT_FALSE(isNetworkFailure(std::make_exception_ptr(ApiException(499, "x", ""))));
  EXPECT_FALSE(isNetworkFailure(std::make_exception_ptr(FormatError("not json"))));
  EXPECT_FALSE(isNetworkFailure(std::make_exception_ptr(SessionExpiredException())));
}

}  // namespace
}  // namespace tavirel
