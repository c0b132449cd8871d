// What the account forms accept: the e-mail, password and name rules, the sign-in form's
// complaint, and which profile change a filled-in account form asks for. Lengths count Unicode
// code points, not bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavirel {

// Code points of UTF-8 text (every byte that does not continue a sequence).
std::size_t codePointCount(std::string_view text);

// The e-mail address as it is sent: the typed text trimmed.
std::string accountEmail(std::string_view typed);
// The trimmed text is name@domain.tld (letters, digits and _ . + - before the @; labels of
// letters, digits and - separated by dots after it, at least two) of at most 100 characters.
bool validAccountEmail(std::string_view typed);
// A password is taken exactly as typed: 8 to 256 characters.
bool validAccountPassword(std::string_view password);
// The name as it is sent: the typed text trimmed.
std::string accountName(std::string_view typed);
// The trimmed name has 1 to 60 characters.
bool validAccountName(std::string_view typed);

// The first complaint about the sign-in form in the language of the screens, or none.
std::optional<std::string> signInInputError(std::string_view email, std::string_view password);

// Whether a profile belongs to an account with a password: only an explicit "hasPassword":
// false marks one that signs in with Apple.
bool passwordAccount(const nlohmann::ordered_json& profile);

// The account page's fields as typed.
struct ProfileForm {
  std::string email;
  std::string name;
  std::string currentPassword;
  std::string newPassword;
  std::string confirmPassword;
};

// What the account page sends.
struct ProfileChange {
  std::string account;
  std::optional<std::string> currentPassword;  // only when e-mail or password change
  std::optional<std::string> newPassword;      // only when it changes
  std::string nickname;

  bool operator==(const ProfileChange&) const = default;
};

// The outcome of checking the account page: a complaint, a change to send, or neither when
// nothing changed.
struct ProfileEditCheck {
  std::optional<std::string> error;
  std::optional<ProfileChange> change;
};

// Checks `form` against the signed-in `profile` (none: signed out). The e-mail counts as
// changed when it differs from the profile's ignoring case; the password when a new one is
// typed.
ProfileEditCheck checkProfileEdit(const std::optional<nlohmann::ordered_json>& profile,
                                  const ProfileForm& form);

}  // namespace tavirel
