// The system's exception classes. Every exception knows the system's own class name, which log
// texts print ("Exception inside a Thread at step: ... (EClassName): ..."). Plain values: any
// thread may raise and catch them.
#pragma once

#include <stdexcept>
#include <string>

// The general exception class of the system: internal faults ("ERROR DEV ...", "Dev error ..."),
// refused stream sizes and the like.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

// Declares an exception class derived from Base that reports Name as its class name.
#define TAVROK_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    const char* ClassName() const noexcept override { return #Name; }    \
  }

// Opening, creating, reading or writing a stream or file failed.
TAVROK_DECLARE_EXCEPTION(EStreamError, Exception);
TAVROK_DECLARE_EXCEPTION(EFOpenError, EStreamError);
TAVROK_DECLARE_EXCEPTION(EFCreateError, EStreamError);
// A write to storage that is open read-only.
TAVROK_DECLARE_EXCEPTION(EReadOnlyStorage, Exception);

// The class name of any caught exception, for log texts: the system's name for its own
// classes, a fixed name for foreign ones.
inline const char* ExceptionClassName(const std::exception& e) noexcept {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return "std::exception";
}
