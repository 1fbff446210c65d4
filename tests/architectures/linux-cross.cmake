# CMake toolchain for a Debian cross compiler to another Linux architecture
# (g++-<triple>): VANDREL_CROSS_TRIPLE names it (aarch64-linux-gnu, ...) and
# VANDREL_CROSS_PROCESSOR its processor. Libraries and packages are looked
# up in the cross compiler's root and in VANDREL_CROSS_PREFIX (GoogleTest
# built with this toolchain); programs on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $ENV{VANDREL_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER $ENV{VANDREL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER $ENV{VANDREL_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/$ENV{VANDREL_CROSS_TRIPLE} $ENV{VANDREL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
