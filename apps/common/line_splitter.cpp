/*
 * Builds each line in a buffer that, like the skip flag, outlives the call, so a line may span
 * many calls.
 */
#include "common/line_splitter.h"

namespace tarvik::common {

void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!dropping_) {
      // The newline isn't counted: a line of exactly maxLine_ bytes still passes.
      if (partial_.size() + piece.size() > maxLine_) {
        dropping_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        onTooLong_();
      } else {
        partial_.append(piece);
      }
    }
    if (nl == std::string_view::npos) return;
    if (!dropping_) onLine_(std::move(partial_));
    // A moved-from string has unspecified contents, so the next line needs this clear.
    partial_.clear();
    dropping_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::Finish() {
  if (!dropping_ && !partial_.empty()) onLine_(std::move(partial_));
  partial_.clear();
  dropping_ = false;
}

}  // namespace tarvik::common
