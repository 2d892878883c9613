# Project-wide helpers: warnings, one static library per module, one test binary per module,
# generated message code per schema root.

set(RAVELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    # A dropped Result is a dropped error.
    -Werror=unused-result)

# The platform (pkg/) sees only itself: its libraries get an include root that holds pkg/
# alone, so an include of internal/ or cmd/ from pkg/ does not compile. Everything else sees
# the whole source tree.
set(RAVELIN_PKG_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include-pkg)
file(MAKE_DIRECTORY ${RAVELIN_PKG_INCLUDE_ROOT})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/pkg ${RAVELIN_PKG_INCLUDE_ROOT}/pkg SYMBOLIC)

set(RAVELIN_PKG_SOURCE_DIR ${PROJECT_SOURCE_DIR}/pkg)
function(ravelin_include_root out)
  cmake_path(IS_PREFIX RAVELIN_PKG_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR} in_pkg)
  if(in_pkg)
    set(${out} ${RAVELIN_PKG_INCLUDE_ROOT} PARENT_SCOPE)
  else()
    set(${out} ${PROJECT_SOURCE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# ravelin_library(NAME SOURCES a.cc b.cc DEPS lib...)
function(ravelin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  ravelin_include_root(root)
  target_include_directories(${name} PUBLIC ${root})
  target_compile_options(${name} PRIVATE ${RAVELIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ravelin_test(NAME SOURCES a_test.cc DEPS lib... [LABELS label]): a GoogleTest binary
# registered with CTest, each of its tests carrying the label. Tests run with the source
# directory of the module as working directory, so that testdata/ paths are plain relative
# paths.
function(ravelin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ravelin_include_root(root)
  target_include_directories(${name} PRIVATE ${root})
  target_compile_options(${name} PRIVATE ${RAVELIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# Every schema root that an import may reach; each schema is compiled with its own root
# first, so that the name registered in the descriptor pool, and shown to peers by
# reflection, is exactly its name under that root ("ipvs/v1/ipvs.proto", "health.proto").
set(GOOGLEAPIS_ROOT /usr/share/gocode/src/github.com/gogo/googleapis)
set(RAVELIN_PROTO_ROOTS
    ${PROJECT_SOURCE_DIR}/api
    ${PROJECT_SOURCE_DIR}/pkg
    ${PROJECT_SOURCE_DIR}/pkg/contrib/health
    ${PROJECT_SOURCE_DIR}/internal
    ${GOOGLEAPIS_ROOT})

# ravelin_proto_library(NAME SCHEMAS root1 name1 root2 name2 ... DEPS lib...): the generated
# code of the schemas ROOT/NAME in a library of its own (generated code is slow to compile
# and rarely changes), its headers under a directory of its own so that only the libraries
# that link it can include them.
function(ravelin_proto_library lib)
  cmake_parse_arguments(ARG "" "" "SCHEMAS;DEPS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/proto/${lib})
  file(MAKE_DIRECTORY ${out})
  set(sources)
  list(LENGTH ARG_SCHEMAS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_SCHEMAS ${i} root)
    list(GET ARG_SCHEMAS ${j} name)
    string(REGEX REPLACE "\\.proto$" "" stem ${name})
    set(includes -I${root})
    foreach(r ${RAVELIN_PROTO_ROOTS})
      if(NOT r STREQUAL root)
        list(APPEND includes -I${r})
      endif()
    endforeach()
    list(APPEND includes -I${Protobuf_INCLUDE_DIRS})
    add_custom_command(
      OUTPUT ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
      COMMAND protobuf::protoc --cpp_out=${out} ${includes} ${root}/${name}
      DEPENDS ${root}/${name} protobuf::protoc
      COMMENT "protoc ${name}")
    list(APPEND sources ${out}/${stem}.pb.cc)
  endforeach()
  add_library(${lib} STATIC ${sources})
  target_include_directories(${lib} SYSTEM PUBLIC ${out})
  target_link_libraries(${lib} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
endfunction()
