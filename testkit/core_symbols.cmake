# Fails when the archive ARCHIVE of the shipped C++ (CMake's vandrel_core,
# or the one the crate's build script makes) needs a symbol from outside
# other than what build/c_functions.txt lists for its OS and architecture
# (the few C library functions the shipped code may call, the stack
# protector's, the linker's own): no C++ runtime (operator new, exceptions,
# RTTI, guards, the standard library).
#   cmake -DNM=nm -DARCHIVE=libvandrel_core.a -P core_symbols.cmake
# The archive may hold ELF, Mach-O (its names lose their leading
# underscore) or COFF objects, read from the archive; its OS is taken to be
# linux, macos or windows by the format, and an ELF archive's architecture
# is read from its first object's machine and class (build/machines.txt).
# OS and ARCH override them (as CARGO_CFG_TARGET_OS and _ARCH name them),
# FUNCTIONS the list. A Mach-O archive needs an NM that reads Mach-O
# (llvm-nm).
cmake_minimum_required(VERSION 3.20)
if(NOT FUNCTIONS)
  set(FUNCTIONS "${CMAKE_CURRENT_LIST_DIR}/../build/c_functions.txt")
endif()
set(MACHINES "${CMAKE_CURRENT_LIST_DIR}/../build/machines.txt")

# The format, from the first object's magic number (after the archive's
# symbol table): ELF, else 64-bit Mach-O (either byte order of 0xfeedfacf),
# else COFF. An ELF magic number counts only at a byte's start in the hex
# text.
file(READ "${ARCHIVE}" head LIMIT 262144 HEX)
set(elf_at -1)
set(rest "${head}")
set(skipped 0)
while(TRUE)
  string(FIND "${rest}" "7f454c46" at)
  if(at LESS 0)
    break()
  endif()
  math(EXPR at_in_head "${skipped} + ${at}")
  math(EXPR odd "${at_in_head} % 2")
  if(odd EQUAL 0)
    set(elf_at ${at_in_head})
    break()
  endif()
  math(EXPR skipped "${at_in_head} + 1")
  string(SUBSTRING "${head}" ${skipped} -1 rest)
endwhile()
if(elf_at GREATER_EQUAL 0)
  set(FORMAT elf)
  set(default_os linux)
elseif(head MATCHES "cffaedfe" OR head MATCHES "feedfacf")
  set(FORMAT macho)
  set(default_os macos)
else()
  set(FORMAT coff)
  set(default_os windows)
endif()
if(NOT OS)
  set(OS ${default_os})
endif()

# An ELF object's class (byte 4: 2 is 64-bit), byte order (byte 5: 2 is
# big-endian) and machine (bytes 18 and 19 in that order), looked up in
# build/machines.txt.
if(NOT ARCH AND FORMAT STREQUAL elf)
  math(EXPR class_at "${elf_at} + 8")
  math(EXPR order_at "${elf_at} + 10")
  math(EXPR machine_at "${elf_at} + 36")
  string(SUBSTRING "${head}" ${class_at} 2 class)
  string(SUBSTRING "${head}" ${order_at} 2 order)
  string(SUBSTRING "${head}" ${machine_at} 4 machine)
  if(order STREQUAL "02")
    string(SUBSTRING "${machine}" 0 2 high)
    string(SUBSTRING "${machine}" 2 2 low)
  else()
    string(SUBSTRING "${machine}" 2 2 high)
    string(SUBSTRING "${machine}" 0 2 low)
  endif()
  math(EXPR machine "0x${high}${low}")
  if(class STREQUAL "02")
    set(bits 64)
  else()
    set(bits 32)
  endif()
  file(STRINGS "${MACHINES}" machine_lines)
  foreach(line IN LISTS machine_lines)
    if(line MATCHES "^([a-z0-9_]+)[ \t]+([0-9]+)[ \t]+([0-9]+)[ \t]")
      if(CMAKE_MATCH_3 EQUAL machine AND CMAKE_MATCH_2 STREQUAL bits)
        set(ARCH ${CMAKE_MATCH_1})
        break()
      endif()
    endif()
  endforeach()
  if(NOT ARCH)
    message(FATAL_ERROR "${ARCHIVE}: ELF machine ${machine} (${bits}-bit) is not in ${MACHINES}")
  endif()
endif()

# The list: `NAME` for every target, `WHERE NAME` or `WHERE ARCH NAME` for
# some, WHERE a format or an OS; a NAME ending in `*` stands for every name
# it starts (kept as a regular expression); a word that starts with `#`
# starts a comment.
file(STRINGS "${FUNCTIONS}" function_lines)
set(allowed "")
set(allowed_stems "")
set(allowed_shown "")
foreach(line IN LISTS function_lines)
  string(REGEX REPLACE "(^|[ \t])#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  set(name "")
  if(line MATCHES "^([A-Za-z0-9_.*]+)$")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([a-z0-9_]+)[ \t]+([A-Za-z0-9_.*]+)$")
    if(CMAKE_MATCH_1 STREQUAL FORMAT OR CMAKE_MATCH_1 STREQUAL OS)
      set(name "${CMAKE_MATCH_2}")
    endif()
  elseif(line MATCHES "^([a-z0-9_]+)[ \t]+([a-z0-9_]+)[ \t]+([A-Za-z0-9_.*]+)$")
    if((CMAKE_MATCH_1 STREQUAL FORMAT OR CMAKE_MATCH_1 STREQUAL OS) AND CMAKE_MATCH_2 STREQUAL "${ARCH}")
      set(name "${CMAKE_MATCH_3}")
    endif()
  else()
    message(FATAL_ERROR "${FUNCTIONS}: not `NAME`, `WHERE NAME` or `WHERE ARCH NAME`: ${line}")
  endif()
  if(name MATCHES "^(.*)\\*$")
    string(REPLACE "." "\\." stem "${CMAKE_MATCH_1}")
    list(APPEND allowed_stems "^${stem}")
    list(APPEND allowed_shown "${name}")
  elseif(NOT name STREQUAL "")
    list(APPEND allowed "${name}")
    list(APPEND allowed_shown "${name}")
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
    if(FORMAT STREQUAL macho AND symbol MATCHES "^_")
      string(SUBSTRING "${symbol}" 1 -1 name)
    endif()
    set(stemmed FALSE)
    foreach(stem IN LISTS allowed_stems)
      if(name MATCHES "${stem}")
        set(stemmed TRUE)
      endif()
    endforeach()
    if(NOT name IN_LIST allowed AND NOT stemmed AND NOT symbol IN_LIST defined)
      list(APPEND needed "${symbol}")
    endif()
  endif()
endforeach()

list(REMOVE_DUPLICATES needed)
if(needed)
  list(JOIN needed "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} (${OS} ${ARCH}) needs symbols beyond what build/c_functions.txt lists for it:\n  ${shown}")
endif()
list(JOIN allowed_shown " " shown)
message(STATUS "${ARCHIVE} (${OS} ${ARCH}): every undefined symbol is one of: ${shown}")
