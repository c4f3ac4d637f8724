// Run-time errors as the control platform raises them: a number, its description and
// the component that raised it. Every failure inside the control and its outside
// services travels as this one type; the handlers of the control catch it, report it
// and go on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tarvik/export.h"

namespace tarvik {

// The platform's error numbers that this system raises or expects.
namespace err {
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kInternalError = 51;
inline constexpr int32_t kBadFileName = 52;
inline constexpr int32_t kFileNotFound = 53;
inline constexpr int32_t kPermissionDenied = 70;
inline constexpr int32_t kPathFileAccess = 75;
inline constexpr int32_t kPathNotFound = 76;
inline constexpr int32_t kObjectNotSet = 91;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kCantCreateObject = 429;
inline constexpr int32_t kNoSuchMember = 438;
inline constexpr int32_t kWrongArgumentCount = 450;
}  // namespace err

// The source that errors raised inside the control library carry.
inline constexpr const char* kLibrarySource = "XQB_Tarvik";

// The platform's description of an error number ("Overflow", "Type mismatch", ...).
// An unknown number gives "Application-defined or object-defined error".
TARVIK_EXPORT std::string ErrorDescription(int32_t number);

class TARVIK_EXPORT RuntimeError : public std::runtime_error {
 public:
  // An error with the platform's own description of `number`.
  explicit RuntimeError(int32_t number, std::string source = kLibrarySource);
  RuntimeError(int32_t number, std::string description, std::string source);

  int32_t Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }
  const std::string& Source() const noexcept { return source_; }

 private:
  int32_t number_;
  std::string description_;
  std::string source_;
};

}  // namespace tarvik
