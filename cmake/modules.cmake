# Each folder of server/src is a static library of its own, so a module and its tests build
# without compiling the rest of the server. Sources are picked up by glob; adding a file needs
# no CMake edit.

set(KORVEL_SRC ${CMAKE_SOURCE_DIR}/server/src)

# korvel_module(<target> [DIRS <dir>...] [FILES <file>...] [EXCLUDE <file>...] DEPS <target>...)
# Paths are relative to server/src.
function(korvel_module target)
  cmake_parse_arguments(M "" "" "DIRS;FILES;EXCLUDE;DEPS" ${ARGN})
  set(srcs)
  foreach(f ${M_FILES})
    if(EXISTS ${KORVEL_SRC}/${f})
      list(APPEND srcs ${KORVEL_SRC}/${f})
    endif()
  endforeach()
  foreach(d ${M_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${KORVEL_SRC}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(x ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${KORVEL_SRC}/${x})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${target}.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// ${target} has no sources yet.\n")
    endif()
    set(srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${KORVEL_SRC})
  target_link_libraries(${target} PUBLIC ${M_DEPS})
endfunction()

# korvel_test_dir(<dir> <target>...): every *.cpp under server/tests/<dir> is one test program
# test_<dir> linked against the given targets and GoogleTest.
function(korvel_test_dir dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${dir} ${srcs})
  target_link_libraries(test_${dir} PRIVATE ${ARGN} korvel_testsupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${dir} PRIVATE
    KORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${dir} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
