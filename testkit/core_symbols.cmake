# Fails when the archive ARCHIVE of the shipped C++ (CMake's vandrel_core,
# or the one the crate's build script makes) needs a symbol from outside
# other than the few C library functions the shipped code may call, listed
# in build/c_functions.txt: no C++ runtime (operator new, exceptions, RTTI,
# guards, the standard library).
#   cmake -DNM=nm -DARCHIVE=libvandrel_core.a -P core_symbols.cmake
# The archive may hold ELF (linux), Mach-O (macos; its names lose their
# leading underscore) or COFF (windows) objects; PLATFORM overrides what is
# read from the archive, FUNCTIONS the list. A Mach-O archive needs an NM
# that reads Mach-O (llvm-nm).
cmake_minimum_required(VERSION 3.20)
if(NOT FUNCTIONS)
  set(FUNCTIONS "${CMAKE_CURRENT_LIST_DIR}/../build/c_functions.txt")
endif()

# The platform, from the first object's magic number (after the archive's
# symbol table): ELF, else 64-bit Mach-O (either byte order of 0xfeedfacf),
# else COFF.
if(NOT PLATFORM)
  file(READ "${ARCHIVE}" head LIMIT 262144 HEX)
  if(head MATCHES "7f454c46")
    set(PLATFORM linux)
  elseif(head MATCHES "cffaedfe" OR head MATCHES "feedfacf")
    set(PLATFORM macos)
  else()
    set(PLATFORM windows)
  endif()
endif()

# The list: `NAME` for every platform, `PLATFORM NAME` for one; `#` starts
# a comment.
file(STRINGS "${FUNCTIONS}" function_lines)
set(allowed "")
foreach(line IN LISTS function_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND allowed "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^(linux|macos|windows)[ \t]+([A-Za-z_][A-Za-z0-9_]*)$")
    if(CMAKE_MATCH_1 STREQUAL PLATFORM)
      list(APPEND allowed "${CMAKE_MATCH_2}")
    endif()
  else()
    message(FATAL_ERROR "${FUNCTIONS}: not `NAME` or `PLATFORM NAME`: ${line}")
  endif()
endforeach()

execute_process(COMMAND ${NM} --undefined-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()

# A member's own definitions do not count: a symbol one object file defines
# and another needs stays inside the archive.
execute_process(COMMAND ${NM} --defined-only --format=posix ${ARCHIVE}
                OUTPUT_VARIABLE defined_listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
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
    set(name "${symbol}")
    if(PLATFORM STREQUAL macos AND symbol MATCHES "^_")
      string(SUBSTRING "${symbol}" 1 -1 name)
    endif()
    # The linker's own symbols (the GOT on i386, the TOC on ppc64le).
    if(symbol STREQUAL "_GLOBAL_OFFSET_TABLE_" OR symbol STREQUAL ".TOC.")
      continue()
    endif()
    if(NOT name IN_LIST allowed AND NOT symbol IN_LIST defined)
      list(APPEND needed "${symbol}")
    endif()
  endif()
endforeach()

list(REMOVE_DUPLICATES needed)
if(needed)
  list(JOIN needed "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} (${PLATFORM}) needs symbols beyond the C library's few:\n  ${shown}")
endif()
list(JOIN allowed " " shown)
message(STATUS "${ARCHIVE} (${PLATFORM}): every undefined symbol is one of: ${shown}")
