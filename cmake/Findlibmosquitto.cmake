# libmosquitto through pkg-config, as the imported target libmosquitto::libmosquitto.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBMOSQUITTO QUIET IMPORTED_TARGET libmosquitto)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(libmosquitto
  REQUIRED_VARS LIBMOSQUITTO_LINK_LIBRARIES
  VERSION_VAR LIBMOSQUITTO_VERSION)
if(libmosquitto_FOUND AND NOT TARGET libmosquitto::libmosquitto)
  add_library(libmosquitto::libmosquitto INTERFACE IMPORTED)
  target_link_libraries(libmosquitto::libmosquitto INTERFACE PkgConfig::LIBMOSQUITTO)
endif()
