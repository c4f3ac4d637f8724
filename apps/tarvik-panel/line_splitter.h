// Cuts the panel's standard input into lines as it comes in, in pieces of any size.
//
// Each piece is looked at once, so a long line costs no more than its bytes. A line is
// held until its newline, up to kMaxLine bytes: a longer one is reported once and
// dropped up to its newline, so that a stream without newlines cannot take the memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::panel {

class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 65536;

  LineSplitter(std::function<void(std::string)> onLine, std::function<void()> onTooLong)
      : onLine_(std::move(onLine)), onTooLong_(std::move(onTooLong)) {}

  void feed(std::string_view bytes);
  // The end of the input: a last line without its newline still counts.
  void finish();

 private:
  std::function<void(std::string)> onLine_;
  std::function<void()> onTooLong_;
  std::string partial_;
  bool dropping_ = false;  // the line in hand was too long; skip to its newline
};

}  // namespace tarvik::panel
