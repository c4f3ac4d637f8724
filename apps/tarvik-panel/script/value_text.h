// Variants as the panel's scenarios and traces write them: a typed text form that reads
// back as the same value, so that a trace shows exactly what crossed an interface.
//
//   empty  null  i16:5  i32:70000  f32:1.5  f64:100.5  bool:true  str:"a b"
//   i16[0..19]{1,2,3}     the elements not given take the type's zero (empty for var)
//   i16[0..19]=160        every element the same
//   i16[0..19,0..1]{…}    two dimensions, elements in storage order
//   i16[]                 declared, not allocated
//   var[0..1]{i16:1,str:"x"}
//
// Shorthands when reading: a bare integer is i16 when it fits, else i32; a number with
// a point or an exponent is f64; true/false; "text"; [1,0] is var[0..1]{i16:1,i16:0}.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "script/trace_buffer.h"
#include "tarvik/variant.h"

namespace tarvik::panel {

// An error of the panel whose message quotes what it was given, which may hold any
// byte: message() is all of it, what() ends at the first NUL.
class QuotingError : public std::runtime_error {
 public:
  explicit QuotingError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The whole message of `e`: message() of a QuotingError, description() of a
// RuntimeError, else what().
std::string MessageOf(const std::exception& e);

// What is wrong with a value's text, worded for one line of an error message.
class ValueSyntaxError : public QuotingError {
 public:
  using QuotingError::QuotingError;
};

// The value that `text` (the whole of it, blanks around allowed) stands for.
Variant ParseValue(std::string_view text);

// The typed form of `value`. An array whose elements are all the same is written with
// "=", so that 20 set temperatures stay one short word in a trace.
std::string ValueText(const Variant& value);
// The same text written straight into a line of the trace.
void AppendValueText(TraceBuffer& out, const Variant& value);

// `text` as a quoted string with \" \\ \n \r \t and \xHH for other control characters
// and for bytes that are not part of a well-formed UTF-8 character.
std::string QuotedText(std::string_view text);

}  // namespace tarvik::panel
