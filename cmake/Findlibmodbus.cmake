# libmodbus through pkg-config, as the imported target libmodbus::libmodbus.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBMODBUS QUIET IMPORTED_TARGET libmodbus)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(libmodbus
  REQUIRED_VARS LIBMODBUS_LINK_LIBRARIES
  VERSION_VAR LIBMODBUS_VERSION)
if(libmodbus_FOUND AND NOT TARGET libmodbus::libmodbus)
  add_library(libmodbus::libmodbus INTERFACE IMPORTED)
  target_link_libraries(libmodbus::libmodbus INTERFACE PkgConfig::LIBMODBUS)
endif()
