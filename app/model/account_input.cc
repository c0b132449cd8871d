/*
 * Decides whether what a listener types into the account forms can be sent, and turns a valid
 * account page into the change to send. E-mail addresses and names are trimmed before they are
 * checked, while passwords are taken untouched. The character and domain rules at the top feed the
 * field validators, and the sign-in check and checkProfileEdit are built on those. Both stop at
 * the first complaint, so the order of the checks decides which message appears. No state is kept
 * between calls.
 */
#include "app/model/account_input.h"

#include "app/l10n/l10n.h"
#include "app/model/station.h"
#include "app/platform/base/ascii_text.h"

namespace tavirel {

namespace {

constexpr std::size_t kMaxEmail = 100;
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxName = 60;

// Compares ranges directly rather than through the locale-dependent isalnum, so the bytes of
// multi-byte UTF-8 characters do not pass.
bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool localChar(char c) {
  return asciiAlnum(c) || c == '_' || c == '.' || c == '+' || c == '-';
}
bool labelChar(char c) {
  return asciiAlnum(c) || c == '-';
}

// Non-empty labels of label characters separated by single dots, at least two of them.
bool validDomain(std::string_view domain) {
  std::size_t labels = 0;
  std::size_t labelLength = 0;
  for (char c : domain) {
    if (c == '.') {
      if (labelLength == 0) return false;
      ++labels;
      labelLength = 0;
    } else if (labelChar(c)) {
      ++labelLength;
    } else {
      return false;
    }
  }
  // Catches an empty domain and a trailing dot, both of which leave the last label without
  // characters.
  if (labelLength == 0) return false;
  // The counter holds only labels closed by a dot, so the last one is added here: "example.org"
  // gives 1 + 1 = 2 and passes, "localhost" gives 0 + 1 = 1 and fails.
  return labels + 1 >= 2;
}

std::string profileText(const nlohmann::ordered_json& profile, const char* key) {
  if (!profile.is_object()) return "";
  const auto it = profile.find(key);
  return it != profile.end() && it->is_string() ? it->get<std::string>() : "";
}

ProfileEditCheck complaint(std::string text) {
  return ProfileEditCheck{std::move(text), std::nullopt};
}

}  // namespace

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx, which the mask reduces to 0x80. "é" is the bytes
    // C3 A9, and only C3 is counted.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string accountEmail(std::string_view typed) {
  return trimWhiteSpace(typed);
}

bool validAccountEmail(std::string_view typed) {
  const std::string email = accountEmail(typed);
  // Every accepted character is ASCII, so bytes are characters here.
  if (email.size() > kMaxEmail) return false;
  // The first @ splits the address. A second one ends up in the domain, where validDomain refuses
  // it.
  const std::size_t at = email.find('@');
  if (at == std::string::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    if (!localChar(email[i])) return false;
  }
  return validDomain(std::string_view(email).substr(at + 1));
}

bool validAccountPassword(std::string_view password) {
  const std::size_t length = codePointCount(password);
  return length >= kMinPassword && length <= kMaxPassword;
}

std::string accountName(std::string_view typed) {
  return trimWhiteSpace(typed);
}

bool validAccountName(std::string_view typed) {
  const std::size_t length = codePointCount(accountName(typed));
  return length >= 1 && length <= kMaxName;
}

std::optional<std::string> signInInputError(std::string_view email, std::string_view password) {
  if (!validAccountEmail(email)) {
    return tr("请输入有效的 Email 邮箱地址", "Enter a valid email address");
  }
  if (!validAccountPassword(password)) {
    return tr("密码需为 8–256 位", "Password must be 8–256 characters");
  }
  return std::nullopt;
}

bool passwordAccount(const nlohmann::ordered_json& profile) {
  if (!profile.is_object()) return true;
  const auto it = profile.find("hasPassword");
  return !(it != profile.end() && it->is_boolean() && !it->get<bool>());
}

ProfileEditCheck checkProfileEdit(const std::optional<nlohmann::ordered_json>& profile,
                                  const ProfileForm& form) {
  if (!profile) return complaint(tr("请先登录你的账号", "Sign in first"));
  const std::string email = accountEmail(form.email);
  const std::string name = accountName(form.name);
  // Addresses are compared without case: the cloud keeps them in lower case, and a listener
  // retyping the same address differently has changed nothing.
  const bool emailChanged = asciiLower(email) != asciiLower(profileText(*profile, "account"));
  // Letter case matters here, unlike for the address. A missing or non-text nickname compares as
  // empty.
  const bool nameChanged = name != profileText(*profile, "nickname");
  const bool passwordChanges = !form.newPassword.empty();
  const bool credentialsChange = emailChanged || passwordChanges;

  // Comes before the format checks, so this account type gets the real reason first. Its name can
  // still be changed.
  if (!passwordAccount(*profile) && credentialsChange) {
    return complaint(tr("Apple 登录账号不能直接修改邮箱或密码",
                        "Apple sign-in accounts cannot directly change email or password"));
  }
  // Address and name are checked even when unchanged, because every change sent carries both.
  if (!validAccountEmail(email)) {
    return complaint(tr("请输入有效的 Email 邮箱地址", "Enter a valid email address"));
  }
  if (!validAccountName(name)) {
    return complaint(tr("名称需为 1–60 位", "Name must be 1–60 characters"));
  }
  if (passwordChanges && !validAccountPassword(form.newPassword)) {
    return complaint(tr("密码需为 8–256 位", "Password must be 8–256 characters"));
  }
  if (passwordChanges && form.confirmPassword != form.newPassword) {
    return complaint(tr("两次输入的新密码不一致", "New passwords do not match"));
  }
  // A new address alone needs the current password too. Only its presence is tested here, not
  // whether it is right.
  if (credentialsChange && form.currentPassword.empty()) {
    return complaint(tr("请输入当前密码", "Enter your current password"));
  }
  // Comes after the checks, so an invalid form gets its complaint even when nothing was edited.
  if (!credentialsChange && !nameChanged) return {};
  ProfileChange change;
  change.account = email;
  if (credentialsChange) change.currentPassword = form.currentPassword;
  if (passwordChanges) change.newPassword = form.newPassword;
  change.nickname = name;
  return ProfileEditCheck{std::nullopt, std::move(change)};
}

}  // namespace tavirel
