# Windows (MinGW-w64 cross build): dbwire.dll with the export list as its
# only exports, undecorated; a VERSIONINFO resource with the project version;
# import libraries for GNU and Microsoft linkers; GoogleTest built from source
# for the tests; the Windows-only tests.
enable_language(RC)

set(_dbwire_gen "${CMAKE_CURRENT_BINARY_DIR}/generated")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(DBWIRE_WIN32_I686 ON)
  # The .def names the stdcall symbols as the compiler decorates them
  # (Name@bytes); --kill-at exports them under the plain name, which is what
  # applications ask GetProcAddress for.
  set(DBWIRE_DEF_FILE "${_dbwire_gen}/dbwire-i686.def")
  set(_dbwire_kill_at "-Wl,--kill-at")
  set(_dbwire_dlltool_kill_at "-k")
else()
  set(DBWIRE_WIN32_I686 OFF)
  set(DBWIRE_DEF_FILE "${_dbwire_gen}/dbwire.def")
  set(_dbwire_kill_at "")
  set(_dbwire_dlltool_kill_at "")
endif()

if(NOT DBWIRE_DLLTOOL)
  find_program(DBWIRE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool dlltool REQUIRED)
endif()
if(NOT DBWIRE_OBJDUMP)
  find_program(DBWIRE_OBJDUMP NAMES objdump REQUIRED)
endif()

target_link_libraries(dbwire PRIVATE ws2_32 version)
target_link_libraries(dbwire_internal PUBLIC ws2_32 version)

# "dbwire.dll", not MinGW's customary "libdbwire.dll": that is the name
# applications load the library by.
set_target_properties(dbwire PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(dbwire PRIVATE "${DBWIRE_DEF_FILE}" ${_dbwire_kill_at} "-Wl,--no-undefined")
set_property(TARGET dbwire APPEND PROPERTY LINK_DEPENDS "${DBWIRE_DEF_FILE}")

# ---- version resource ----------------------------------------------------------
# FILEVERSION is the server version (DBWIRE_SERVER_VERSION), PRODUCTVERSION
# the product version (cmake/windows/dbwire.rc.in).
set(_dbwire_file_v ${DBWIRE_SERVER_VERSION_MAJOR} ${DBWIRE_SERVER_VERSION_MINOR} ${DBWIRE_SERVER_VERSION_BUILD}
                   ${DBWIRE_SERVER_VERSION_REVISION})
set(_dbwire_product_v ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
list(JOIN _dbwire_file_v "," DBWIRE_RC_FILE_VERSION_COMMAS)
list(JOIN _dbwire_file_v "." DBWIRE_RC_FILE_VERSION_DOTS)
list(JOIN _dbwire_product_v "," DBWIRE_RC_PRODUCT_VERSION_COMMAS)
list(JOIN _dbwire_product_v "." DBWIRE_RC_PRODUCT_VERSION_DOTS)
# The FileVersion text: the server version, spaces after it up to the
# longest one (65535.65535.65535.65535).
string(LENGTH "${DBWIRE_RC_FILE_VERSION_DOTS}" _dbwire_length)
math(EXPR _dbwire_pad "23 - ${_dbwire_length}")
string(REPEAT " " ${_dbwire_pad} _dbwire_spaces)
set(DBWIRE_RC_FILE_VERSION_TEXT "${DBWIRE_RC_FILE_VERSION_DOTS}${_dbwire_spaces}")
if(CMAKE_BUILD_TYPE MATCHES "^[Dd]ebug$")
  set(DBWIRE_RC_FILEFLAGS "VS_FF_DEBUG")
else()
  set(DBWIRE_RC_FILEFLAGS "0x0L")
endif()

set(DBWIRE_RC_FILETYPE "VFT_DLL")
set(DBWIRE_RC_ORIGINAL_NAME "dbwire.dll")
set(DBWIRE_RC_DESCRIPTION "dbwire database client library")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/dbwire.rc.in" "${_dbwire_gen}/dbwire.rc" @ONLY)
target_sources(dbwire PRIVATE "${_dbwire_gen}/dbwire.rc")

# A program that links the library's objects statically (the tests) is the
# "own module" of those objects, so it carries the same version resource: the
# version check then reads what it reads from dbwire.dll.
set(DBWIRE_RC_FILETYPE "VFT_APP")
set(DBWIRE_RC_ORIGINAL_NAME "program linked with dbwire")
set(DBWIRE_RC_DESCRIPTION "program with the dbwire library linked in")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/dbwire.rc.in" "${_dbwire_gen}/dbwire-program.rc" @ONLY)
target_sources(dbwire_internal INTERFACE "${_dbwire_gen}/dbwire-program.rc")

# ---- import libraries ------------------------------------------------------------
# ld's own import library (--out-implib) carries the killed, undecorated names,
# which callers compiled against the header's __stdcall prototypes cannot link
# to; dlltool with -k maps Name@bytes to the plain export instead. The same
# .def gives the dbwire.lib for Microsoft's linker. Both replace whatever the
# link step left, so in-tree users of the target link the right one.
set(DBWIRE_MSVC_IMPORT_LIB "${CMAKE_CURRENT_BINARY_DIR}/dbwire.lib")
add_custom_command(TARGET dbwire POST_BUILD
  COMMAND "${DBWIRE_DLLTOOL}" -d "${DBWIRE_DEF_FILE}" -D dbwire.dll ${_dbwire_dlltool_kill_at}
          -l "$<TARGET_LINKER_FILE:dbwire>"
  COMMAND "${DBWIRE_DLLTOOL}" -d "${DBWIRE_DEF_FILE}" -D dbwire.dll ${_dbwire_dlltool_kill_at}
          -l "${DBWIRE_MSVC_IMPORT_LIB}"
  COMMENT "Import libraries of dbwire.dll from ${DBWIRE_DEF_FILE}"
  VERBATIM)
set_property(TARGET dbwire APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${DBWIRE_MSVC_IMPORT_LIB}")

install(FILES "${DBWIRE_MSVC_IMPORT_LIB}" DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# One name for the .def on both architectures, as applications refer to it.
install(FILES "${DBWIRE_DEF_FILE}" DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME dbwire.def COMPONENT dev)

# ---- running programs under Wine -----------------------------------------------
# The toolchain names tools/wine-run as the emulator; it also needs to find
# dbwire.dll for tests that load it, which lies in this build's top folder.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _dbwire_emulator)
  if(_dbwire_emulator MATCHES "wine-run$")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_dbwire_emulator};--dll-dir;${CMAKE_CURRENT_BINARY_DIR}")
  endif()
endif()

# ---- GoogleTest ------------------------------------------------------------------
# There is no MinGW build of GoogleTest to install, so the cross build compiles
# the sources that Debian's googletest package ships, and answers the tests'
# find_package(GTest) with the targets made here.
if(DBWIRE_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  set(DBWIRE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS "${DBWIRE_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${DBWIRE_GOOGLETEST_SOURCE} "
                        "(Debian package googletest, or set DBWIRE_GOOGLETEST_SOURCE)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory("${DBWIRE_GOOGLETEST_SOURCE}" "${CMAKE_CURRENT_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(_t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
  # The other names FindGTest defines (GTest::GTest, GTest::Main).
  if(NOT TARGET GTest::GTest)
    add_library(GTest::GTest ALIAS gtest)
    add_library(GTest::Main ALIAS gtest_main)
  endif()
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake"
    "# GoogleTest is built in this tree (cmake/Platform-win32.cmake).\n"
    "set(GTest_FOUND TRUE)\nset(GTEST_FOUND TRUE)\n"
    "set(GTEST_LIBRARIES GTest::gtest)\nset(GTEST_MAIN_LIBRARIES GTest::gtest_main)\n"
    "set(GTEST_BOTH_LIBRARIES GTest::gtest GTest::gtest_main)\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake"
    "set(PACKAGE_VERSION 1.12.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()

# ---- Windows-only tests ------------------------------------------------------------
if(DBWIRE_BUILD_TESTS)
  add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/tests/windows" "${CMAKE_CURRENT_BINARY_DIR}/tests-windows")
endif()
