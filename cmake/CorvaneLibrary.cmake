# corvane_shared_library(NAME <name> EXPORT_MACRO <MACRO> SOURCES_DIR <dir>
#                        [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# Builds <name>_obj, an OBJECT library of every .cpp below the folder (hidden
# visibility, position independent), and the shared library <name> from it.
# The shared library exports only what carries <MACRO>; white-box tests link
# <name>_obj directly so they can reach internal classes without widening the
# library's exported surface. Never link both into one program.
function(corvane_shared_library)
  cmake_parse_arguments(A "" "NAME;EXPORT_MACRO;SOURCES_DIR" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.cpp ${A_SOURCES_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.h ${A_SOURCES_DIR}/*.hpp)
  if(NOT srcs)
    message(STATUS "${A_NAME}: no sources yet, not built")
    return()
  endif()
  add_library(${A_NAME}_obj OBJECT ${srcs} ${hdrs})
  set_target_properties(${A_NAME}_obj PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${A_NAME}_obj PRIVATE ${A_EXPORT_MACRO}_BUILDING=1)
  target_include_directories(${A_NAME}_obj PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(${A_NAME} SHARED $<TARGET_OBJECTS:${A_NAME}_obj>)
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${A_NAME} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  # Appended, so the sanitizer link options of the whole build stay in force.
  # Where the sanitizer runtime lives in the programs (CorvaneOptions), this
  # link cannot resolve everything.
  if(NOT CORVANE_RUNTIME_IN_PROGRAMS)
    target_link_options(${A_NAME} PRIVATE "-Wl,--no-undefined")
  endif()
  # The object library carries every dependency publicly so white-box tests get them too.
  target_link_libraries(${A_NAME}_obj PUBLIC ${A_PUBLIC_LIBS} ${A_PRIVATE_LIBS})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# corvane_built_file_paths(<target> <MACRO> <built target> [<MACRO> <built target> ...])
#
# Gives <target> each <MACRO> as the path of <built target>'s file (a C string),
# found at run time beside the running program: every program, library and
# helper lands in bin/. No absolute path is compiled in, so the compiler cache
# serves a checkout in any folder.
function(corvane_built_file_paths target)
  set(args ${ARGN})
  target_compile_options(${target} PRIVATE -include tests/support/BuiltFile.h)
  while(args)
    list(POP_FRONT args macro built)
    target_compile_definitions(${target} PRIVATE
      "${macro}=corvanetest::BuiltFile(\"$<TARGET_FILE_NAME:${built}>\")")
    add_dependencies(${target} ${built})
  endwhile()
endfunction()

# Every program (the client, test and bench programs, stand-ins) lands in bin/
# next to the shared libraries.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Adds every subfolder of the current folder that has a CMakeLists.txt, so a new
# module's tests or benchmarks need no edit of the parent folder.
macro(corvane_add_subfolders)
  file(GLOB corvane_children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(corvane_child ${corvane_children})
    if(IS_DIRECTORY ${corvane_child} AND EXISTS ${corvane_child}/CMakeLists.txt)
      add_subdirectory(${corvane_child})
    endif()
  endforeach()
endmacro()
