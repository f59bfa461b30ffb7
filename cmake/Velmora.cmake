# Project helpers.
set(VELMORA_WARNINGS -Wall -Wextra)

# One precompiled header for every library and one (adding GoogleTest) for
# every test program: each is built once, in the first target of its kind,
# and reused by the others. Only headers most units read belong here.
# They spare each unit most of the parse of these headers (a small feature
# source compiles in about half the time). Read through a precompiled header,
# libstdc++'s own string copies lose their system-header status and GCC 12
# reports them as out-of-bounds reads and writes (known false positives): the
# targets that use one silence exactly those warnings.
option(VELMORA_PRECOMPILED_HEADERS "Share precompiled standard, Boost.JSON and fmt headers" ON)
set(VELMORA_PCH_SILENCED_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict)
set(VELMORA_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional> <set>
  <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <boost/describe/class.hpp> <boost/mp11/algorithm.hpp>
  <boost/json/object.hpp> <boost/json/value.hpp> <fmt/format.h>)
set(VELMORA_TEST_PCH_HEADERS ${VELMORA_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# velmora_precompiled_headers(<target> LIBRARY|TEST)
function(velmora_precompiled_headers target kind)
  if(NOT VELMORA_PRECOMPILED_HEADERS)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${VELMORA_PCH_SILENCED_WARNINGS})
  get_property(owner GLOBAL PROPERTY VELMORA_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  elseif(kind STREQUAL "TEST")
    target_precompile_headers(${target} PRIVATE ${VELMORA_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY VELMORA_PCH_OWNER_${kind} ${target})
  else()
    target_precompile_headers(${target} PRIVATE ${VELMORA_PCH_HEADERS})
    set_property(GLOBAL PROPERTY VELMORA_PCH_OWNER_${kind} ${target})
  endif()
endfunction()

# velmora_compiled_records(<target>): compiles the record codecs that the
# folder's headers name with VELMORA_JSON_COMPILED (base/json_codec.hpp) in
# generated sources of at most six records of one header each (the count is
# taken when CMake runs; records named later share the existing sources).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(velmora_compiled_records target)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  set(records 0)
  set(shards 0)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} named REGEX "^VELMORA_JSON_COMPILED\\(")
    list(LENGTH named n)
    math(EXPR records "${records} + ${n}")
    math(EXPR shards "${shards} + (${n} + 5) / 6")
  endforeach()
  if(records EQUAL 0)
    return()
  endif()
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/compiled_records/${target})
  set(outputs)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${stem}_${i}.cpp)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/compiled_records.py
            ${CMAKE_SOURCE_DIR} ${stem} ${shards} ${headers}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/compiled_records.py ${headers}
    COMMENT "Listing the compiled record codecs of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
endfunction()

# velmora_library(<name> [DEPS ...]): a library of every .cpp in the calling
# folder except *_test.cpp, *_test_support.cpp and main.cpp; its tests
# (*_test.cpp) become one GoogleTest program registered with CTest, with the
# folder's test support sources (*_test_support.cpp) compiled once in it.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "TEST_SUPPORT" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_test_support\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  add_library(${name} STATIC ${srcs})
  velmora_compiled_records(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src-backend ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  # The shared headers need the definitions the base libraries bring.
  if(ARG_DEPS)
    velmora_precompiled_headers(${name} LIBRARY)
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test_support.cpp)
  # TEST_SUPPORT <target>: the folder's test support as a library of its own,
  # linked by the tests program and by programs elsewhere (bench/).
  if(ARG_TEST_SUPPORT AND test_support)
    add_library(${ARG_TEST_SUPPORT} STATIC ${test_support})
    target_compile_options(${ARG_TEST_SUPPORT} PRIVATE ${VELMORA_WARNINGS})
    target_link_libraries(${ARG_TEST_SUPPORT} PUBLIC ${name} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest)
    if(ARG_DEPS)
      velmora_precompiled_headers(${ARG_TEST_SUPPORT} TEST)
    endif()
    target_compile_definitions(${ARG_TEST_SUPPORT} PRIVATE
      VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(test_support)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests} ${test_support})
    target_compile_options(${name}_tests PRIVATE ${VELMORA_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_SUPPORT} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    if(ARG_DEPS)
      velmora_precompiled_headers(${name}_tests TEST)
    endif()
    target_compile_definitions(${name}_tests PRIVATE
      VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
