// Error values: a cheap shared handle to an immutable error node. An empty
// handle means "no error". The kind of an error is the C++ type of its node;
// callers test kinds with is<Kind>/as<Kind>, which walk the wrap chain, and
// never compare message texts.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

namespace base {

class Error;

// ErrorNode is the base of every error kind. Nodes are immutable once made and
// may be shared between threads.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text of the error, causes included where the kind shows them.
  virtual std::string message() const = 0;
  // The wrapped error, or an empty Error.
  virtual Error cause() const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // Makes an error of kind T from T's constructor arguments.
  template <class T, class... Args>
  static Error make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return node_ != nullptr; }
  // The error's text; empty for no error.
  std::string message() const { return node_ ? node_->message() : std::string(); }
  // The wrapped error, or an empty Error.
  Error cause() const;
  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared() const { return node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a fixed text and no cause.
class SimpleError : public ErrorNode {
 public:
  explicit SimpleError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// An error whose text is given in full by whoever wrapped it; the cause stays
// reachable for kind tests.
class WrappedError : public ErrorNode {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  Error cause() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// The end of an input stream ("EOF").
class EndOfInput : public ErrorNode {
 public:
  std::string message() const override { return "EOF"; }
};

// newError formats a plain error: newError("no such profile {}", name).
template <class... Args>
Error newError(fmt::format_string<Args...> format, Args&&... args) {
  return Error::make<SimpleError>(fmt::format(format, std::forward<Args>(args)...));
}

// wrap prefixes context to a cause, keeping it: "<context>: <cause text>".
template <class... Args>
Error wrap(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  text += ": ";
  text += cause.message();
  return Error::make<WrappedError>(std::move(text), std::move(cause));
}

// wrapText keeps a cause under a text the caller has composed in full, for
// formats that place the cause elsewhere ("error parsing media type, <cause>").
Error wrapText(Error cause, std::string text);

// endOfInput is the shared end-of-input error.
Error endOfInput();

// as<Kind> gives the first node in the chain (the error itself, then its
// causes) that is a Kind, or null.
template <class Kind>
const Kind* as(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (auto* k = dynamic_cast<const Kind*>(e.node())) return k;
  }
  return nullptr;
}

// is<Kind> tells whether the error, or an error it wraps, is a Kind.
template <class Kind>
bool is(const Error& err) {
  return as<Kind>(err) != nullptr;
}

}  // namespace base
