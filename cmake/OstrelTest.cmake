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
    set(_xvfb XVFB)
  else()
    set(_xvfb)
  endif()
  _ostrel_register_test(${name} ${_xvfb} TIMEOUT "${T_TIMEOUT}" COMMAND $<TARGET_FILE:${name}>)
endfunction()

# Registers the ctest entry <name> running COMMAND, offscreen (or under xvfb-run with XVFB), on the
# software renderer (or, with OPENGL, under xvfb-run on Qt Quick's OpenGL renderer).
function(_ostrel_register_test name)
  cmake_parse_arguments(T "XVFB;OPENGL" "TIMEOUT" "COMMAND" ${ARGN})
  if(T_OPENGL)
    set(T_XVFB ON)
    set(_backend "QT_QUICK_BACKEND=;QSG_RHI_BACKEND=opengl")
    # Sanitized, the test keeps Mesa's software driver loaded to the end: unloaded at exit, the
    # driver's own globals go with it and LeakSanitizer takes the blocks they held for leaks.
    if(OSTREL_FUZZ)
      find_file(OSTREL_MESA_SWRAST swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
      if(OSTREL_MESA_SWRAST)
        list(PREPEND T_COMMAND env LD_PRELOAD=${OSTREL_MESA_SWRAST})
      endif()
    endif()
  else()
    set(_backend "QT_QUICK_BACKEND=software")
  endif()
  if(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${T_COMMAND})
    set(_platform xcb)
  else()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set(_platform offscreen)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The sanitized build runs every test several times slower.
  if(OSTREL_FUZZ)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${_platform};${_backend};QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

# ostrel_add_test_group(<group> TESTS <name...> [LIBS <targets...>] [TIMEOUT <s>])
# One executable <group> for the Qt Test files <name>.cpp of the calling folder that share an area's
# headers and fixtures, compiled as a unity build (OSTREL_UNITY) so those headers are parsed once
# per batch. Every file stays its own ctest entry <name> ("<group> <name>", app/tests/test_group.h)
# and its own build target <name> (it builds the group), so `ctest -R <name>` and
# `cmake --build <dir> --target <name>` work as before.
function(ostrel_add_test_group group)
  cmake_parse_arguments(G "" "TIMEOUT" "TESTS;LIBS" ${ARGN})
  set(_support ${PROJECT_SOURCE_DIR}/app/tests)
  set(_sources)
  foreach(t ${G_TESTS})
    list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
  endforeach()
  add_executable(${group} ${_sources})
  # The main is compiled alone: it is the same for every group.
  target_sources(${group} PRIVATE ${_support}/test_group_main.cpp)
  set_source_files_properties(${_support}/test_group_main.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${group} PRIVATE Qt6::Test Qt6::Gui ${G_LIBS})
  target_compile_options(${group} PRIVATE "SHELL:-include ${_support}/test_group.h")
  target_compile_definitions(${group} PRIVATE
    OSTREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    OSTREL_BIN_DIR="${OSTREL_BIN_DIR}")
  if(OSTREL_UNITY)
    set_target_properties(${group} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_TEST_UNITY_BATCH})
    # As for App (app/CMakeLists.txt): GCC takes the batch's sources for headers.
    target_compile_options(${group} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set_property(DIRECTORY APPEND PROPERTY OSTREL_GROUPED_TESTS ${G_TESTS})
  foreach(t ${G_TESTS})
    _ostrel_register_test(${t} TIMEOUT "${G_TIMEOUT}" COMMAND $<TARGET_FILE:${group}> ${t})
    add_custom_target(${t} DEPENDS ${group})
  endforeach()
endfunction()

# Registers every <name>_test.cpp of the calling folder as its own test executable.
function(ostrel_add_tests_in_folder)
  cmake_parse_arguments(T "" "" "LIBS;EXCLUDE" ${ARGN})
  # Tests of a group (ostrel_add_test_group) are built there.
  get_property(_grouped DIRECTORY PROPERTY OSTREL_GROUPED_TESTS)
  list(APPEND T_EXCLUDE ${_grouped})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${_tests})
    get_filename_component(_name ${src} NAME_WE)
    if(NOT _name IN_LIST T_EXCLUDE)
      ostrel_add_test(${_name} SOURCES ${src} LIBS ${T_LIBS})
    endif()
  endforeach()
endfunction()

# ostrel_add_quick_test(<name> MAIN <file> [INPUT <path>] [OPENGL])
# The Qt Quick test <name>: the C++ main <file> (ending in QUICK_TEST_MAIN_WITH_SETUP) over the
# tst_*.qml files at INPUT, a folder or one file; without INPUT, a runner whose main is
# OSTREL_GROUPED_MAIN (app/tests/test_group.h). The Quick tests of a folder share one executable
# that ostrel_add_quick_test_group makes once all of them are named; several tests can share a main.
# OPENGL runs it under xvfb-run on the OpenGL renderer instead of offscreen on the software one.
function(ostrel_add_quick_test name)
  cmake_parse_arguments(Q "OPENGL" "MAIN;INPUT" "" ${ARGN})
  get_filename_component(_main ${Q_MAIN} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY OSTREL_QUICK_MAINS ${_main})
  set_property(DIRECTORY APPEND PROPERTY OSTREL_QUICK_TESTS "${name}|${_main}|${Q_INPUT}")
  if(Q_OPENGL)
    set_property(DIRECTORY APPEND PROPERTY OSTREL_QUICK_OPENGL_TESTS ${name})
  endif()
endfunction()

# ostrel_add_quick_test_group(<group> [LIBS <targets...>])
# One executable <group> of every main named by ostrel_add_quick_test in the calling folder, a unity
# build of their mains (app/tests/quick_test_group.h). Each test stays its own ctest entry and build
# target <name>, run as "<group> <name>" (the generated table of named tests gives its QML folder).
function(ostrel_add_quick_test_group group)
  cmake_parse_arguments(G "" "" "LIBS" ${ARGN})
  set(_support ${PROJECT_SOURCE_DIR}/app/tests)
  get_property(_mains DIRECTORY PROPERTY OSTREL_QUICK_MAINS)
  list(REMOVE_DUPLICATES _mains)
  get_property(_tests DIRECTORY PROPERTY OSTREL_QUICK_TESTS)
  set(_table "// Generated by cmake/OstrelTest.cmake: the Qt Quick tests of ${group} by name.\n")
  string(APPEND _table "constexpr NamedTest namedTests[] = {\n")
  set(_names)
  foreach(_entry ${_tests})
    string(REPLACE "|" ";" _parts "${_entry}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _main)
    list(GET _parts 2 _input)
    # Matched against the end of the main's __FILE__, which ccache may make relative.
    file(RELATIVE_PATH _main ${PROJECT_SOURCE_DIR} ${_main})
    if(_input)
      string(APPEND _table "    {\"${_name}\", \"${_main}\", \"${_input}\"},\n")
    else()
      string(APPEND _table "    {\"${_name}\", \"${_main}\", nullptr},\n")
    endif()
    list(APPEND _names ${_name})
  endforeach()
  string(APPEND _table "};\n")
  set(_header ${CMAKE_CURRENT_BINARY_DIR}/${group}_named_tests.h)
  file(GENERATE OUTPUT ${_header} CONTENT "${_table}")
  add_executable(${group} ${_mains} ${_support}/test_group_main.cpp
    ${_support}/quick_test_setup.h ${_support}/quick_test_setup.cpp)
  set_source_files_properties(${_support}/test_group_main.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${group} PRIVATE Qt6::Test Qt6::QuickTest Qt6::Quick Qt6::QuickControls2 Qt6::Gui ${G_LIBS})
  target_compile_options(${group} PRIVATE "SHELL:-include ${_support}/quick_test_group.h")
  target_compile_definitions(${group} PRIVATE
    OSTREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    OSTREL_BIN_DIR="${OSTREL_BIN_DIR}"
    OSTREL_NAMED_TESTS="${_header}")
  if(OSTREL_UNITY)
    set_target_properties(${group} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_TEST_UNITY_BATCH})
    target_compile_options(${group} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  get_property(_opengl DIRECTORY PROPERTY OSTREL_QUICK_OPENGL_TESTS)
  foreach(_name ${_names})
    if(_name IN_LIST _opengl)
      set(_renderer OPENGL)
    else()
      set(_renderer)
    endif()
    _ostrel_register_test(${_name} ${_renderer} COMMAND $<TARGET_FILE:${group}> ${_name})
    add_custom_target(${_name})
    add_dependencies(${_name} ${group})
  endforeach()
endfunction()
