# Writes OUT with the release VERSION (the project's) and the first eight hex digits of the
# source revision; rewrites it only when the
# revision changed, so an unchanged tree does not relink. The revision is REVISION when given
# (a tree without .git, such as one unpacked from the Debian source package, gets it from
# debian/rules), else the checkout's HEAD, else "devel".
# The full hash is cut here: `--short` would give more digits when eight are ambiguous.
set(hex8 "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]*$")
if(REVISION)
  if(NOT REVISION MATCHES "${hex8}")
    message(FATAL_ERROR "revision \"${REVISION}\": want at least eight lower-case hex digits")
  endif()
  set(rev "${REVISION}")
else()
  execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT rev MATCHES "${hex8}")
    set(rev "devel")
  endif()
endif()
if(NOT rev STREQUAL "devel")
  string(SUBSTRING "${rev}" 0 8 rev)
endif()
set(content "// Generated at build time.\nnamespace ravelin::version {\nextern const char kVersion[] = \"${VERSION}\";\nextern const char kRevision[] = \"${rev}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
