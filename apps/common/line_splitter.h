// Cuts a program's standard input into lines as it comes in, in pieces of any size.
//
// Each piece is looked at once, so a long line costs no more than its bytes. A line is
// held until its newline, up to the splitter's bound: a longer one is reported once and
// dropped up to its newline, so that a stream without newlines cannot take the memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::common {

class LineSplitter {
 public:
  // The bound when none is given: the panel's.
  static constexpr std::size_t kDefaultMaxLine = 65536;

  LineSplitter(std::function<void(std::string)> onLine, std::function<void()> onTooLong,
               std::size_t maxLine = kDefaultMaxLine)
      : onLine_(std::move(onLine)), onTooLong_(std::move(onTooLong)), maxLine_(maxLine) {}

  void Feed(std::string_view bytes);
  // The end of the input: a last line without its newline still counts.
  void Finish();

  std::size_t MaxLine() const noexcept { return maxLine_; }
  // Within a line past the bound, which is being skipped up to its newline.
  bool Dropping() const noexcept { return dropping_; }

 private:
  std::function<void(std::string)> onLine_;
  std::function<void()> onTooLong_;
  std::size_t maxLine_;
  std::string partial_;
  bool dropping_ = false;
};

}  // namespace tarvik::common
