# Configures and builds the host project SOURCE against the package installed in PREFIX,
# in WORK, then runs the host's program PROGRAM with ARGS (a list), its application
# folder APP_DIR made for it (the log files go beside it). With NO_LINK_OF, the
# host's link line must name none of those words (a host of the control alone pulls in
# neither libmodbus nor Qt).
file(REMOVE_RECURSE ${WORK})
if(APP_DIR)
  file(MAKE_DIRECTORY ${APP_DIR})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G "Unix Makefiles"
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring ${SOURCE} against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${SOURCE} against the installed package failed")
endif()

if(NO_LINK_OF)
  file(READ ${WORK}/CMakeFiles/${PROGRAM}.dir/link.txt link_line)
  string(TOLOWER "${link_line}" link_line)
  foreach(word IN LISTS NO_LINK_OF)
    string(TOLOWER "${word}" word)
    string(FIND "${link_line}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "the link line of ${PROGRAM} names ${word}:\n${link_line}")
    endif()
  endforeach()
endif()

execute_process(COMMAND ${WORK}/${PROGRAM} ${ARGS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}, built against the installed package, failed: ${rc}")
endif()
