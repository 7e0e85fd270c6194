# CMake helpers for the tests' folders (included by tests/CMakeLists.txt).

# add_window_test(NAME <name> COMMAND <command> [<arg>...] [DESKTOP]
#                 [ENVIRONMENT <var=value>...] [TIMEOUT <seconds>])
# A test that opens real windows: the command runs on an X server of its own
# (scripts/xvfb-run-test.sh); DESKTOP adds a window manager and the accessibility interface in a
# D-Bus session of their own (tests/desktop/desktop_session.sh).
function(add_window_test)
  cmake_parse_arguments(PARSE_ARGV 0 W "DESKTOP" "NAME;TIMEOUT" "COMMAND;ENVIRONMENT")
  set(run bash ${PROJECT_SOURCE_DIR}/scripts/xvfb-run-test.sh)
  if(W_DESKTOP)
    list(APPEND run bash ${PROJECT_SOURCE_DIR}/tests/desktop/desktop_session.sh)
  endif()
  add_test(NAME ${W_NAME} COMMAND ${run} ${W_COMMAND})
  if(W_ENVIRONMENT)
    set_tests_properties(${W_NAME} PROPERTIES ENVIRONMENT "${W_ENVIRONMENT}")
  endif()
  if(W_TIMEOUT)
    set_tests_properties(${W_NAME} PROPERTIES TIMEOUT ${W_TIMEOUT})
  endif()
endfunction()
