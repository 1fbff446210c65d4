# Fails when the archive ARCHIVE of the shipped C++ (CMake's vandrel_core,
# or the one the crate's build script makes) needs a symbol from outside
# other than the few C library functions the shipped code may call: no C++
# runtime (operator new, exceptions, RTTI, guards, the standard library).
#   cmake -DNM=nm -DARCHIVE=libvandrel_core.a -P core_symbols.cmake
cmake_minimum_required(VERSION 3.20)
# (clang writes a test of memcmp against 0 as bcmp where the C library has
# it.)
set(allowed malloc free bcmp memcmp memcpy memmove memset strlen)

execute_process(COMMAND ${NM} --undefined-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()

# A member's own definitions do not count: a symbol one object file defines
# and another needs stays inside the archive.
execute_process(COMMAND ${NM} --defined-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE defined_listing RESULT_VARIABLE status)
set(defined "")
string(REPLACE "\n" ";" defined_lines "${defined_listing}")
foreach(line IN LISTS defined_lines)
  if(line MATCHES "^([^ ]+) [A-Za-z] ")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(needed "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) [Uw] ?")
    set(symbol "${CMAKE_MATCH_1}")
    if(NOT symbol IN_LIST allowed AND NOT symbol IN_LIST defined)
      list(APPEND needed "${symbol}")
    endif()
  endif()
endforeach()

list(REMOVE_DUPLICATES needed)
if(needed)
  list(JOIN needed "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} needs symbols beyond the C library's few:\n  ${shown}")
endif()
message(STATUS "${ARCHIVE}: every undefined symbol is one of: ${allowed}")
