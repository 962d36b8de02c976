# The compiler of every build: clang 16 (clang 15 where 16 is missing), for the client, the host,
# the native library, the core, the tests and the sanitized build alike. GCC 12.1 and 12.2 destroy a
# closure or aggregate temporary that stands inside a co_await expression twice, and the code awaits
# such temporaries in many places (README, "The compiler"). CMakeLists.txt loads this file unless a
# toolchain or a compiler was chosen on the command line or in CC/CXX.
foreach(_version 16 15)
  find_program(OSTREL_CLANG_C clang-${_version})
  find_program(OSTREL_CLANG_CXX clang++-${_version})
  if(OSTREL_CLANG_C AND OSTREL_CLANG_CXX)
    break()
  endif()
  unset(OSTREL_CLANG_C CACHE)
  unset(OSTREL_CLANG_CXX CACHE)
endforeach()
if(NOT OSTREL_CLANG_C OR NOT OSTREL_CLANG_CXX)
  message(FATAL_ERROR "clang 16 or 15 is missing: scripts/setup installs it (Debian package clang-16)")
endif()
set(CMAKE_C_COMPILER ${OSTREL_CLANG_C})
set(CMAKE_CXX_COMPILER ${OSTREL_CLANG_CXX})
