/*
 * Turns error numbers into their message texts and builds the exception that carries number,
 * description and source. A caller may give its own description, or leave it out and get the
 * standard one for the number.
 */
#include "tarvik/runtime_error.h"

#include <utility>

namespace tarvik {

std::string ErrorDescription(int32_t number) {
  switch (number) {
    case err::kOverflow:
      return "Overflow";
    case err::kOutOfMemory:
      return "Out of memory";
    case err::kSubscriptOutOfRange:
      return "Subscript out of range";
    case err::kTypeMismatch:
      return "Type mismatch";
    case err::kInternalError:
      return "Internal error";
    case err::kBadFileName:
      return "Bad file name or number";
    case err::kFileNotFound:
      return "File not found";
    case err::kPermissionDenied:
      return "Permission denied";
    case err::kPathFileAccess:
      return "Path/File access error";
    case err::kPathNotFound:
      return "Path not found";
    case err::kObjectNotSet:
      return "Object variable or With block variable not set";
    case err::kInvalidUseOfNull:
      return "Invalid use of Null";
    case err::kCantCreateObject:
      return "Can't create object";
    case err::kNoSuchMember:
      return "Object doesn't support this property or method";
    case err::kWrongArgumentCount:
      return "Wrong number of arguments or invalid property assignment";
    // An unlisted number is no failure: it gets this general text, so a description is never
    // empty.
    default:
      return "Application-defined or object-defined error";
  }
}

RuntimeError::RuntimeError(int32_t number, std::string source)
    : RuntimeError(number, ErrorDescription(number), std::move(source)) {}

// The base class is initialised first and copies the description for what(); only afterwards is
// the parameter moved into description_. Moving it any earlier could leave what() without its
// text.
RuntimeError::RuntimeError(int32_t number, std::string description, std::string source)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      source_(std::move(source)) {}

}  // namespace tarvik
