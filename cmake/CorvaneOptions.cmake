# Build switches shared by every folder.
option(CORVANE_BUILD_TESTS "Build the GoogleTest suites" ON)
option(CORVANE_BUILD_BENCH "Build the Google Benchmark programs" ON)
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (address+undefined) or 'thread'")
# The libFuzzer targets of fuzz/ under AddressSanitizer+UBSan. Clang only, in a
# build tree of their own (scripts/fuzz.sh makes it with clang-14).
option(CORVANE_FUZZ "Build the libFuzzer targets (clang; a build tree of their own)" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths below the source folder are hashed relative to it and the build folder
  # is left out of the hash, so a checkout in any folder reuses what another
  # checkout of the same code compiled (CI builds a fresh clone elsewhere).
  # The cache folder itself is chosen when each compiler runs (ccache-launch.sh).
  set(corvane_launcher /bin/sh ${PROJECT_SOURCE_DIR}/cmake/ccache-launch.sh env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${corvane_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${corvane_launcher})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Line tables only in the default and the sanitizer builds: backtraces, crash
# reports and sanitizer reports keep file and line, while full debug information
# made compiling a third slower and the build trees several times larger.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CORVANE_SANITIZE)
  add_compile_options(-g1)
endif()
# Linked programs and libraries carry their debug sections compressed: the
# three builds of a test run stay within a few GB.
add_link_options(-gz)
# Programs are linked with gold (lld for clang, whose sanitizer runtimes gold
# warns about by the thousand): the test programs link three to four times
# faster than with the default linker, a tenth of a build's time on two cores.
# The shared libraries keep the default linker, which leaves their exported
# surface exactly as their visibility says (gold exported a guard variable of a
# hidden function).
include(CheckLinkerFlag)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  check_linker_flag(CXX "-fuse-ld=lld" CORVANE_HAVE_LLD)
  if(CORVANE_HAVE_LLD)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=lld")
  endif()
else()
  check_linker_flag(CXX "-fuse-ld=gold" CORVANE_HAVE_GOLD)
  if(CORVANE_HAVE_GOLD)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -fuse-ld=gold")
  endif()
endif()

# Clang links a sanitizer's runtime into each program, not into the shared
# libraries: those leave the runtime's symbols to the program that loads them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (CORVANE_SANITIZE OR CORVANE_FUZZ))
  set(CORVANE_RUNTIME_IN_PROGRAMS ON)
else()
  set(CORVANE_RUNTIME_IN_PROGRAMS OFF)
endif()

# The compiler option that hands clang a sanitizer ignore list. The list is
# copied into the build folder and named relative to it, where Ninja runs the
# compiler, so the objects a checkout elsewhere cached still match (the cache
# keeps an absolute path in this option as it is). The copy's name carries the
# list's digest: the cache does not read the list itself.
function(corvane_ignore_list_option list out)
  get_filename_component(stem ${list} NAME_WE)
  file(MD5 ${list} digest)
  set(copy ${stem}-${digest}.txt)
  configure_file(${list} ${PROJECT_BINARY_DIR}/${copy} COPYONLY)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    set(copy ${PROJECT_BINARY_DIR}/${copy})
  endif()
  set(${out} -fsanitize-ignorelist=${copy} PARENT_SCOPE)
endfunction()

if(CORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    corvane_ignore_list_option(${PROJECT_SOURCE_DIR}/cmake/sanitizer-ignore.txt corvane_ignore_option)
    add_compile_options(${corvane_ignore_option})
  endif()
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(CORVANE_SANITIZE)
  message(FATAL_ERROR "CORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CORVANE_SANITIZE)
    message(FATAL_ERROR "CORVANE_FUZZ needs clang and no CORVANE_SANITIZE (it brings its own)")
  endif()
  # Every object gets coverage feedback; only the targets link the fuzzer's main.
  # -O1 with line tables keeps the clang build short and the reports readable.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()
