// The program's own failures (the cloud service's answers, the account, local stations), their
// texts, and the classification of failures as network-type.
#pragma once

#include <exception>
#include <string>

#include "app/platform/base/errors.h"

namespace tavirel {

// A cloud answer with a status of 300 or more. Its text form is `message`.
class ApiException : public Error {
 public:
  ApiException(int status, std::string message, std::string code)
      : Error(message), status_(status), message_(std::move(message)), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string message_;
  std::string code_;
};

// The program's own failures without data. Their text is chosen in the language in force
// when it is taken (text()), not when the failure is raised.
class LocalizedError : public Error {
 public:
  LocalizedError(const char* chinese, const char* english)
      : Error(english), chinese_(chinese), english_(english) {}
  std::string text() const;

 private:
  const char* chinese_;
  const char* english_;
};

class LoginRequiredException : public LocalizedError {
 public:
  LoginRequiredException() : LocalizedError("请先登录你的账号", "Please sign in first") {}
};

class SessionExpiredException : public LocalizedError {
 public:
  SessionExpiredException()
      : LocalizedError("登录过期，请重新登录", "Login expired. Please sign in again.") {}
};

class UpgradeRequiredException : public LocalizedError {
 public:
  UpgradeRequiredException()
      : LocalizedError("版本过低请更新", "This version is too old. Please update.") {}
};

class CredentialStorageException : public LocalizedError {
 public:
  CredentialStorageException()
      : LocalizedError("无法读取已保存的登录信息，请重新登录。电台收听不受影响。",
                       "Could not read your saved login. Please sign in again. Radio "
                       "listening is unaffected.") {}
};

class SyncConflict : public LocalizedError {
 public:
  SyncConflict()
      : LocalizedError(
            "另一台设备已修改配置；本机修改已保留，请选择保留本机或使用云端版本",
            "Another device changed the settings. Local changes were preserved; choose the "
            "local or cloud version.") {}
};

class LocalStationsUnavailableException : public LocalizedError {
 public:
  LocalStationsUnavailableException()
      : LocalizedError("暂时无法确定所在地，请重试或使用搜索。原有电台列表已保留。",
                       "Your location is unavailable. Retry or use search. Your previous "
                       "station list is unchanged.") {}
};

class LocalStationsTimeoutException : public LocalizedError {
 public:
  LocalStationsTimeoutException()
      : LocalizedError("定位电台加载超时，请重试或使用搜索。原有电台列表已保留。",
                       "Local stations timed out. Retry or use search. Your previous station "
                       "list is unchanged.") {}
};

// The text a listener sees for a failure.
std::string errorDisplayText(const std::exception& error);
std::string errorDisplayText(std::exception_ptr error);

// Socket errors, time-outs, HTTP protocol errors and ApiExceptions with status 500 or more.
bool isNetworkFailure(const std::exception& error);
bool isNetworkFailure(std::exception_ptr error);

}  // namespace tavirel
