# Writes OUT with the first eight hex digits of the source revision; rewrites it only when
# the revision changed, so an unchanged tree does not relink.
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "devel")
endif()
set(content "// Generated at build time.\nnamespace ravelin::version {\nextern const char kRevision[] = \"${rev}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
