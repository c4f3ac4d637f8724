# The optional components of the tree: each is a folder src/components/<name>/ whose
# CMakeLists.txt makes the component with tarvik_add_component (TarvikPackage.cmake), and
# one call here in the top CMakeLists.txt:
#
#   tarvik_optional_component(<name> OPTION TARVIK_WITH_<NAME> DESCRIPTION "..."
#     [PKG_CONFIG <prefix> <module>...]     # pkg_check_modules(<prefix> IMPORTED_TARGET ...)
#     [FIND_PACKAGE <package> <args>...])   # find_package(<package> QUIET <args>...)
#
# The option (on by default) builds the component when what it needs is found; without
# it, the component is left out quietly, and the rest of the tree (programs, tests) asks
# `if(TARGET tarvik_<name>)`. The targets found (PkgConfig::<prefix>, the package's) are
# seen by the whole tree.

include_guard(GLOBAL)

function(tarvik_optional_component name)
  cmake_parse_arguments(arg "" "OPTION;DESCRIPTION" "PKG_CONFIG;FIND_PACKAGE" ${ARGN})
  if(NOT arg_OPTION)
    message(FATAL_ERROR "tarvik_optional_component(${name}): OPTION is missing")
  endif()
  option(${arg_OPTION} "${arg_DESCRIPTION}" ON)
  set(folder src/components/${name})
  if(NOT ${arg_OPTION} OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    return()
  endif()
  if(arg_PKG_CONFIG)
    find_package(PkgConfig)
    if(NOT PkgConfig_FOUND)
      return()
    endif()
    list(POP_FRONT arg_PKG_CONFIG prefix)
    pkg_check_modules(${prefix} IMPORTED_TARGET ${arg_PKG_CONFIG})
    if(NOT ${prefix}_FOUND)
      return()
    endif()
  endif()
  if(arg_FIND_PACKAGE)
    list(POP_FRONT arg_FIND_PACKAGE package)
    find_package(${package} QUIET ${arg_FIND_PACKAGE})
    if(NOT ${package}_FOUND)
      return()
    endif()
  endif()
  add_subdirectory(${folder})
endfunction()
