# Shared part of the MinGW-w64 cross toolchains. The including file sets
# DBWIRE_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) first.
#
# The -posix compilers are used because GCC's win32 thread model has no
# std::mutex / std::thread; with the runtime linked statically the posix model
# adds no DLL of its own, so the library depends on system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(_dbwire_prefix "${DBWIRE_MINGW_TRIPLE}")
find_program(CMAKE_C_COMPILER NAMES ${_dbwire_prefix}-gcc-posix ${_dbwire_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_dbwire_prefix}-g++-posix ${_dbwire_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_dbwire_prefix}-windres windres REQUIRED)
find_program(DBWIRE_DLLTOOL NAMES ${_dbwire_prefix}-dlltool REQUIRED)
find_program(DBWIRE_OBJDUMP NAMES ${_dbwire_prefix}-objdump objdump REQUIRED)
find_program(CMAKE_AR NAMES ${_dbwire_prefix}-gcc-ar-posix ${_dbwire_prefix}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_dbwire_prefix}-gcc-ranlib-posix ${_dbwire_prefix}-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_dbwire_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the compiler itself would otherwise bring as a DLL
# (libgcc_s_*, libstdc++-6, libwinpthread-1) is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests, and anything else CMake runs from the build, go through Wine. The
# wrapper refuses to run outside a prefix made by tools/wine-ctest so that no
# test silently touches the user's own ~/.wine.
get_filename_component(_dbwire_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_dbwire_root}/tools/wine-run")
