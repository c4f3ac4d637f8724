// The unit's event log: one line per call, the file opened and closed around it.
#include "control/tarvik_impl.h"
#include "diagnostics/log_name.h"

namespace tarvik {

// No handler of its own: a failure goes back to the caller, whose handling applies.
void TarvikImpl::LogSchreiben(const std::string& text) { LogSchreiben({std::string_view(text)}); }

// The file name and the line are composed in buffers that the control keeps, so that a
// probe's line costs the file system's calls and no allocation.
void TarvikImpl::LogSchreiben(std::initializer_list<std::string_view> text) {
  logLine_ = TimeText(site_.Loop().TimeOfDay());
  const std::size_t stampLength = logLine_.size();
  ComposeLogFileName(logPath_, module_.ApplicationPath(), MaschinenBezeichnung, Nummer);
  logLine_ += ' ';
  for (std::string_view piece : text) logLine_ += piece;
  if (IsFreshStartText(std::string_view(logLine_).substr(stampLength + 1))) {
    logLine_.resize(stampLength);
    module_.GetLogFiles().StartFresh(logPath_, logLine_);
  } else {
    module_.GetLogFiles().Append(logPath_, logLine_);
  }
}

}  // namespace tarvik
