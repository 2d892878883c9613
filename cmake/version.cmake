# Writes OUT with the first eight hex digits of the source revision ("devel" outside a git
# checkout); rewrites it only when the revision changed, so an unchanged tree does not relink.
# The full hash is cut here: `--short` would give more digits when eight are ambiguous.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "devel")
else()
  string(SUBSTRING "${rev}" 0 8 rev)
endif()
set(content "// Generated at build time.\nnamespace ravelin::version {\nextern const char kRevision[] = \"${rev}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
