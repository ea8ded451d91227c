# Test support units that many test programs share (the lab launcher, the window
# helpers, the test CA, loopback peers, the environment set-up) are compiled once
# per build tree as object libraries ("kits") instead of once in every program
# that lists them: they cost a fifth of the compile time of the tests when each
# program compiled its own copy. corvane_add_gtest swaps a kit's source in a
# program's SOURCES for the kit's objects, so the test folders keep naming the
# files they use.

# corvane_test_code_options(<sources...>): how the test code itself (what lies
# below tests/) is compiled. In the default build without optimisation: what it
# tests comes from the libraries, which keep the build's optimisation, and the
# test units, mostly code generated from test macros and templates, compiled a
# sixth faster than at -O1. In the AddressSanitizer build it is checked for
# memory errors but not for undefined behaviour: those checks made the tests'
# compile 1.7 times longer. The code under test keeps them, also where a test
# program compiles a unit of a library itself.
function(corvane_test_code_options)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(NOT at EQUAL 0 OR NOT path MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT CORVANE_SANITIZE)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -O0)
    elseif(CORVANE_SANITIZE STREQUAL "address")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined)
    endif()
  endforeach()
endfunction()

# corvane_test_kit(<target> <source> [libraries...]): a kit built only when a
# program links it.
function(corvane_test_kit target source)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${target} PUBLIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  corvane_test_code_options(${source})
  get_filename_component(path ${source} ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY CORVANE_KIT_SOURCES ${path})
  set_property(GLOBAL APPEND PROPERTY CORVANE_KIT_TARGETS ${target})
endfunction()

# corvane_take_kits(<sources variable> <kits variable> [ONLY <kit>...]): removes
# the kits' sources from the list and names the kits that replace them; with
# ONLY, just those kits.
function(corvane_take_kits sources_var kits_var)
  cmake_parse_arguments(A "" "" "ONLY" ${ARGN})
  get_property(kit_sources GLOBAL PROPERTY CORVANE_KIT_SOURCES)
  get_property(kit_targets GLOBAL PROPERTY CORVANE_KIT_TARGETS)
  set(kept "")
  set(kits "")
  foreach(source ${${sources_var}})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(kit "")
    list(FIND kit_sources ${path} i)
    if(NOT i EQUAL -1)
      list(GET kit_targets ${i} kit)
      if(A_ONLY AND NOT kit IN_LIST A_ONLY)
        set(kit "")
      endif()
    endif()
    if(kit)
      list(APPEND kits ${kit})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${sources_var} ${kept} PARENT_SCOPE)
  set(${kits_var} ${kits} PARENT_SCOPE)
endfunction()

set(corvane_kit_dir ${CMAKE_CURRENT_LIST_DIR})
set(corvane_tests_dir ${corvane_kit_dir}/..)

# Every test program gets the environment set-up and, in a sanitizer build, the
# runtime's suppressions. Only this unit carries the absolute folders (it exports
# them to the environment); every other object stays the same in a checkout elsewhere.
set(corvane_env_sources ${corvane_kit_dir}/TestEnvironment.cpp)
if(CORVANE_SANITIZE STREQUAL "thread")
  list(APPEND corvane_env_sources ${corvane_kit_dir}/TsanSuppressions.cpp)
elseif(CORVANE_SANITIZE STREQUAL "address")
  list(APPEND corvane_env_sources ${corvane_kit_dir}/LsanSuppressions.cpp)
endif()
add_library(corvane_testkit_env OBJECT EXCLUDE_FROM_ALL ${corvane_env_sources})
set_property(SOURCE ${corvane_kit_dir}/TestEnvironment.cpp TARGET_DIRECTORY corvane_testkit_env PROPERTY
  COMPILE_DEFINITIONS CORVANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")

corvane_test_kit(corvane_testkit_lab ${corvane_kit_dir}/LabProcess.cpp PkgConfig::HTTPLIB corvane_rapidjson)
corvane_test_kit(corvane_testkit_ca ${corvane_kit_dir}/TestCa.cpp OpenSSL::Crypto)
corvane_test_kit(corvane_testkit_peer ${corvane_tests_dir}/tcpclient/LoopbackPeer.cpp OpenSSL::SSL OpenSSL::Crypto)
corvane_test_kit(corvane_testkit_httpserver ${corvane_tests_dir}/http/TestServer.cpp corvane_webserver
  PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
if(TARGET corvane_core)
  corvane_test_kit(corvane_testkit_windows ${corvane_kit_dir}/WindowTestKit.cpp corvane_core GTest::gtest)
  corvane_test_kit(corvane_testkit_netmain ${corvane_tests_dir}/signin/NetTestMain.cpp corvane_core GTest::gtest)
endif()
