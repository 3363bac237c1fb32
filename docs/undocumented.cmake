# Runs Doxygen with WARN_IF_UNDOCUMENTED and fails on every public class, struct,
# namespace-level function, variable, type and macro without a comment. Members of a
# documented class or struct may go without one: their names and types say enough
# (an accessor, a field), and a comment restating them helps nobody.
#   cmake -DDOXYGEN=... -DCONFIG=... -DLOG=... -DHEADERS=... -P undocumented.cmake
execute_process(COMMAND ${DOXYGEN} ${CONFIG} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "doxygen failed (${rc})")
endif()
file(STRINGS ${LOG} lines)
set(faults "")
foreach(line IN LISTS lines)
    if(line MATCHES "is not documented" AND NOT line MATCHES "\\) of (class|struct|union) ")
        string(APPEND faults "${line}\n")
    elseif(NOT line MATCHES "is not documented|No output formats selected" AND NOT line STREQUAL "")
        string(APPEND faults "${line}\n")
    endif()
endforeach()
# Doxygen documents a header's functions, types and macros only when the header
# itself is documented, and says nothing of a header that is not.
file(GLOB_RECURSE headers ${HEADERS}/*.h)
foreach(h IN LISTS headers)
    if(NOT h MATCHES "_p\\.h$")
        file(STRINGS ${h} tag REGEX "^(///|/\\*\\*?) \\\\file")
        if(NOT tag)
            string(APPEND faults "${h}: no \\file comment\n")
        endif()
    endif()
endforeach()
if(faults)
    message("${faults}")
    message(FATAL_ERROR "public items without a comment, or faults in comments (above)")
endif()
