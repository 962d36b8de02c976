# ostrel_add_test(<name> SOURCES <files...> [LIBS <targets...>] [XVFB] [TIMEOUT <s>])
# Builds a Qt Test executable into the common bin folder and registers it with ctest.
# XVFB runs it under xvfb-run for the few tests that need an X server.
function(ostrel_add_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  # Tests of App share the precompiled header of app/tests (OSTREL_APP_TESTS_PCH, set there).
  if(OSTREL_APP_TESTS_PCH AND "App" IN_LIST T_LIBS)
    target_precompile_headers(${name} REUSE_FROM ${OSTREL_APP_TESTS_PCH})
  endif()
  target_compile_definitions(${name} PRIVATE
    OSTREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    OSTREL_BIN_DIR="${OSTREL_BIN_DIR}")
  if(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:${name}>)
    set(_platform xcb)
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(_platform offscreen)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${_platform};QT_QUICK_BACKEND=software;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

# Registers every <name>_test.cpp of the calling folder as its own test executable.
function(ostrel_add_tests_in_folder)
  cmake_parse_arguments(T "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${_tests})
    get_filename_component(_name ${src} NAME_WE)
    if(NOT _name IN_LIST T_EXCLUDE)
      ostrel_add_test(${_name} SOURCES ${src} LIBS ${T_LIBS})
    endif()
  endforeach()
endfunction()
