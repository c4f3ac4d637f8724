# Runs every scenario (*.scn) in SCENARIOS with the panel and compares its trace with the
# expected one next to it (*.trace), printing a unified diff for each that differs.
# With -DUPDATE=ON it writes the traces it got as the expected ones instead.
#
#   cmake -DPANEL=<tarvik-panel> -DSCENARIOS=<folder> -DWORK=<scratch folder>
#         [-DUPDATE=ON] [-DONLY=<name>] -P run_scenarios.cmake
foreach(var PANEL SCENARIOS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_scenarios.cmake needs -D${var}=...")
  endif()
endforeach()

file(GLOB scenarios ${SCENARIOS}/*.scn)
list(SORT scenarios)
set(failed "")
foreach(scenario IN LISTS scenarios)
  get_filename_component(name ${scenario} NAME_WE)
  if(DEFINED ONLY AND NOT name STREQUAL ONLY)
    continue()
  endif()
  # Each scenario gets a fresh folder: its log files start from nothing.
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(actual ${dir}/${name}.trace)
  set(expected ${SCENARIOS}/${name}.trace)
  execute_process(
    COMMAND ${PANEL} --virtual --script ${scenario} --trace ${actual} --app-dir ${dir}/Ocx
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message("${name}: the panel ended with ${status}\n${errors}")
    list(APPEND failed ${name})
    continue()
  endif()
  if(UPDATE)
    configure_file(${actual} ${expected} COPYONLY)
    message("${name}: expected trace written")
    continue()
  endif()
  if(NOT EXISTS ${expected})
    message("${name}: no expected trace ${expected} (run with -DUPDATE=ON)")
    list(APPEND failed ${name})
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${actual}
                  RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff -u ${expected} ${actual} OUTPUT_VARIABLE diff)
    message("${name}: the trace differs from the expected one\n${diff}")
    list(APPEND failed ${name})
  else()
    message("${name}: ok")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "scenarios that failed: ${failed}")
endif()
