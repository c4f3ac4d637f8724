// The panel's own memory: the store of a panel that shares its process variables with no
// other screen, and the default.
#include "config/store_options.h"

namespace tarvik::panel {

void AddMemoryStore(StoreTable& table) {
  table.Add({{"memory"},
             "memory (the default)",
             [](const std::string& url) {
               if (url != "memory")
                 throw std::invalid_argument("\"" + url +
                                             "\": the panel's memory takes no address");
             },
             [](const std::string&, const StoreSettings&, const std::string&,
                const std::vector<StoreUnit>&) { return StoreMaker{}; }});
}

}  // namespace tarvik::panel
