// The built-in simulated unit: the panel's own, one per unit number, served without any
// server class of a device's own.
#include "config/device_options.h"

namespace tarvik::panel {

void AddBuiltinDevice(DeviceTable& table) {
  table.Add({{"builtin"},
             "builtin (the simulated unit)",
             [](const std::string& device) {
               if (device != "builtin")
                 throw std::invalid_argument("\"" + device +
                                             "\": the built-in unit takes no address");
             },
             nullptr,
             [](const std::map<int16_t, DeviceChoice>&) {
               return std::function<void(ClassRegistry&)>{};
             }});
}

}  // namespace tarvik::panel
