/*
 * Refuses settings that a store could not work with and fills in the panel's name. The checks run
 * in a fixed order, and the first that fails throws, so an error names one problem even when there
 * are several.
 */
#include "components/mqtt/store_settings.h"

#include <unistd.h>

#include "tarvik/runtime_error.h"

namespace tarvik::mqtt {
namespace {

std::string HostName() {
  char buf[256] = {};
  // A host name cut short may come back without its NUL; the last byte, zeroed and kept from the
  // call, still ends it.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "panel";
  return buf;
}

}  // namespace

void BadSettings(const std::string& what) {
  throw RuntimeError(err::kBadSettings, "Bad MQTT store settings: " + what, "MqttStore");
}

MqttSettings CheckedSettings(MqttSettings settings) {
  if (settings.units.empty()) BadSettings("no unit to serve");
  if (settings.prefix.empty()) BadSettings("the topic prefix is empty");
  // A broker keeps topics beginning with '$' for itself: nothing there would ever arrive.
  if (settings.prefix.front() == '$') {
    BadSettings("the topic prefix \"" + settings.prefix + "\" begins with '$', which the broker keeps for itself");
  }
  if (settings.tls && settings.caFile.empty()) BadSettings("TLS needs a CA file");
  if (settings.tls && access(settings.caFile.c_str(), R_OK) != 0) {
    BadSettings("the CA file \"" + settings.caFile + "\" cannot be read");
  }
  if (settings.panelName.empty()) settings.panelName = HostName();
  // Tested after the host name is filled in, so that it must pass too.
  if (settings.panelName.find_first_of("/+#") != std::string::npos) {
    BadSettings("the panel name \"" + settings.panelName + "\" holds '/', '+' or '#'");
  }
  return settings;
}

}  // namespace tarvik::mqtt
