# The package that hosts find: Tarvik::tarvik and one component per optional binding.
#
# A component is a shared library of its own (Tarvik::tarvik_<name>) with its headers
# under include/tarvik/<name>/, a generated export header tarvik/<name>/export.h
# (TARVIK_<NAME>_EXPORT) and a config file of its own that finds what the library needs.
# A new binding calls the two functions below from its CMakeLists.txt:
#
#   tarvik_add_component(mqtt TARGET tarvik_mqtt SOURCES a.cpp b.cpp)
#   target_link_libraries(tarvik_mqtt PRIVATE ...)
#   tarvik_install_component(mqtt TARGET tarvik_mqtt
#     DEPENDENCIES "find_dependency(...)")
#
# after which find_package(Tarvik COMPONENTS mqtt) gives Tarvik::tarvik_mqtt.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(GenerateExportHeader)
include(CMakePackageConfigHelpers)

set(TARVIK_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvik)
set(TARVIK_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# The sources go into an object library <TARGET>_objects, from which the shared library
# <TARGET> is linked: tests of the component's internals link the objects and so reach
# what the shared library hides.
function(tarvik_add_component name)
  cmake_parse_arguments(arg "" "TARGET" "SOURCES" ${ARGN})
  string(TOUPPER ${name} upper)
  set(objects ${arg_TARGET}_objects)
  add_library(${objects} OBJECT ${arg_SOURCES})
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The objects are the shared library's: they export what the export macro marks.
  target_compile_definitions(${objects} PRIVATE ${arg_TARGET}_EXPORTS)
  target_include_directories(${objects}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<BUILD_INTERFACE:${TARVIK_GENERATED_INCLUDE_DIR}>
    PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${objects} PUBLIC tarvik)

  add_library(${arg_TARGET} SHARED $<TARGET_OBJECTS:${objects}>)
  add_library(Tarvik::${arg_TARGET} ALIAS ${arg_TARGET})
  target_include_directories(${arg_TARGET}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
           $<BUILD_INTERFACE:${TARVIK_GENERATED_INCLUDE_DIR}>
           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${arg_TARGET} PUBLIC tarvik)
  set_target_properties(${arg_TARGET} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${TARVIK_SOVERSION}
    # Installed side by side with libtarvik, which it finds there.
    INSTALL_RPATH "$ORIGIN")
  generate_export_header(${arg_TARGET}
    BASE_NAME ${arg_TARGET}
    EXPORT_MACRO_NAME TARVIK_${upper}_EXPORT
    EXPORT_FILE_NAME ${TARVIK_GENERATED_INCLUDE_DIR}/tarvik/${name}/export.h)
endfunction()

# Installs the component's library, its headers and its config file. DEPENDENCIES are the
# lines of CMake (find_dependency calls) that make the library's own dependencies
# available to a host, so that the host names none of them; FIND_MODULES are the find
# modules they use, installed beside the config.
function(tarvik_install_component name)
  cmake_parse_arguments(arg "" "TARGET" "DEPENDENCIES;FIND_MODULES" ${ARGN})
  install(TARGETS ${arg_TARGET} EXPORT Tarvik-${name}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tarvik/${name}
                    ${TARVIK_GENERATED_INCLUDE_DIR}/tarvik/${name}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvik)
  install(EXPORT Tarvik-${name}-targets NAMESPACE Tarvik::
          DESTINATION ${TARVIK_CMAKE_INSTALL_DIR})
  set(TARVIK_COMPONENT ${name})
  string(JOIN "\n" TARVIK_COMPONENT_DEPENDENCIES ${arg_DEPENDENCIES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/TarvikComponent.cmake.in
    ${PROJECT_BINARY_DIR}/Tarvik-${name}.cmake @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/Tarvik-${name}.cmake ${arg_FIND_MODULES}
          DESTINATION ${TARVIK_CMAKE_INSTALL_DIR})
endfunction()
