# Fails when a source file includes a layer it must not reach: the platform (pkg/) knows
# nothing of the application or its wire schemas; biz sits below data and service; data and
# service reach each other only through biz. Test files are held to the same rules as the
# code they test, except that application tests may assemble the layers below them.
# Run as: cmake -DSRC=<source root> -P check_layers.cmake

set(rules
  # directory        forbidden include prefixes (regex)   applies to tests too
  "pkg"              "internal/|cmd/|api/|ipvs/|helloworld/|conf/"  YES
  "internal/biz"     "internal/(data|service|server)/|cmd/"     YES
  "internal/data"    "internal/(service|server)/|cmd/"          YES
  "internal/service" "internal/(data|server)/|cmd/"             NO
  "internal/server"  "internal/data/|cmd/"                      NO)

set(failures "")
list(LENGTH rules n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET rules ${i} dir)
  list(GET rules ${j} forbidden)
  list(GET rules ${k} tests_too)
  file(GLOB_RECURSE files ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cc)
  foreach(f ${files})
    if(NOT tests_too AND (f MATCHES "_test\\.cc$" OR f MATCHES "/testing/"))
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SRC} ${f})
      string(APPEND failures "${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "includes across layers:\n${failures}")
endif()
