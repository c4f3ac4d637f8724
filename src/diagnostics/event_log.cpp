// The unit's event log: one line per call, the file opened and closed around it.
#include "diagnostics/log_name.h"
#include "tarvik/tarvik.h"

namespace tarvik {

// No handler of its own: a failure goes back to the caller, whose handling applies.
void Tarvik::LogSchreiben(const std::string& text) {
  const bool fresh = IsFreshStartText(text);
  const std::string stamp = TimeText(site_.loop().timeOfDay());
  const std::string path = LogFileName(module_.applicationPath(), MaschinenBezeichnung, Nummer);
  if (fresh)
    module_.logFiles().startFresh(path, stamp);
  else
    module_.logFiles().append(path, stamp + " " + text);
}

}  // namespace tarvik
