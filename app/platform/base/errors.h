// The general failure kinds of the program. Each is its own type so callers can tell them
// apart; what() gives the text form a listener may see.
#pragma once

#include <stdexcept>
#include <string>

namespace tavirel {

// Base of every failure the program raises on purpose.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// An operation refused in the current state. Text form "Bad state: " + message.
class StateError : public Error {
 public:
  explicit StateError(std::string message)
      : Error("Bad state: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Invalid input. Text form "Invalid argument(s): " + message.
class ArgumentError : public Error {
 public:
  explicit ArgumentError(std::string message)
      : Error("Invalid argument(s): " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Text form "Unsupported operation: " + message.
class UnsupportedError : public Error {
 public:
  explicit UnsupportedError(std::string message)
      : Error("Unsupported operation: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A failed local file operation.
class FileSystemError : public Error {
 public:
  FileSystemError(const std::string& message, std::string path = {})
      : Error(path.empty() ? message : message + ", path = '" + path + "'"),
        message_(message),
        path_(std::move(path)) {}
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }

 private:
  std::string message_;
  std::string path_;
};

// Malformed data: text that is not UTF-8, JSON that does not parse or has the wrong shape.
class FormatError : public Error {
 public:
  explicit FormatError(const std::string& message) : Error(message) {}
};

// A value of the wrong type where a certain one was required.
class TypeError : public Error {
 public:
  explicit TypeError(const std::string& message) : Error(message) {}
};

// An operation that ran out of its time budget.
class TimeoutError : public Error {
 public:
  explicit TimeoutError(const std::string& message) : Error(message) {}
};

// Connection refused, host not found, connection reset and the like.
class SocketError : public Error {
 public:
  explicit SocketError(const std::string& message) : Error(message) {}
};

// A peer that did not speak HTTP properly, or a connection closed mid-answer.
class HttpProtocolError : public Error {
 public:
  explicit HttpProtocolError(const std::string& message) : Error(message) {}
};

}  // namespace tavirel
