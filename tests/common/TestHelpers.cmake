# CMake helpers for the tests' folders (included by tests/CMakeLists.txt).

# add_layer_tests(<target> SOURCES <file>... [LINK <library>...] [TOOLKIT]
#                 [DEFINITIONS <name=value>...] [DEPENDS <target>...]
#                 [ENVIRONMENT <var=value>...] [FILTER <gtest filter>] [DISCOVERY_TIMEOUT <seconds>]
#                 [NO_DISCOVERY])
# A layer's or program's GoogleTest program, against the real layers it LINKs: with GoogleTest's
# own main, or with TOOLKIT the toolkit's (tests/common/toolkit_test_main.cpp, for tests that
# make widgets). Its cases become ctest tests one a case, as the program lists them (the ones
# FILTER selects), with ENVIRONMENT; a TOOLKIT program's cases run without a display
# (QT_QPA_PLATFORM=offscreen). NO_DISCOVERY leaves the cases to tests the folder adds itself,
# such as add_window_test below.
function(add_layer_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 L "TOOLKIT;NO_DISCOVERY" "FILTER;DISCOVERY_TIMEOUT"
                        "SOURCES;LINK;DEFINITIONS;DEPENDS;ENVIRONMENT")
  add_executable(${target} ${L_SOURCES})
  set(env ${L_ENVIRONMENT})
  if(L_TOOLKIT)
    target_link_libraries(${target} PRIVATE ${L_LINK} toolkit_test_main)
    list(PREPEND env QT_QPA_PLATFORM=offscreen)
  else()
    target_link_libraries(${target} PRIVATE ${L_LINK} GTest::gtest_main)
  endif()
  if(L_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${L_DEFINITIONS})
  endif()
  if(L_DEPENDS)
    add_dependencies(${target} ${L_DEPENDS})
  endif()
  if(L_NO_DISCOVERY)
    return()
  endif()
  # Names without the parameter values: a value may print as its bytes, heap addresses included.
  set(discover NO_PRETTY_VALUES)
  if(L_FILTER)
    list(APPEND discover TEST_FILTER "${L_FILTER}")
  endif()
  if(L_DISCOVERY_TIMEOUT)
    list(APPEND discover DISCOVERY_TIMEOUT ${L_DISCOVERY_TIMEOUT})
  endif()
  if(env)
    gtest_discover_tests(${target} ${discover} PROPERTIES ENVIRONMENT "${env}")
  else()
    gtest_discover_tests(${target} ${discover})
  endif()
endfunction()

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
