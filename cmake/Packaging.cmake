# Packages: the Debian packages come from debian/ (debhelper; make deb runs
# packaging/make-deb.sh), the Windows zips from packaging/package-windows.sh.
# Included at the end of the top-level CMakeLists.txt.
#
# The released ABI is kept in the repository: abi/libdbwire.so.1.abi, abidw's
# dump of the library as last released. The test abi_compatible compares the
# built library with it (exports added since pass); at a release, and only
# then, the target update-abi (make abi-update) writes it from this build,
# with a debian/changelog entry for a new version. The symbols file of the
# Debian package is no copy to keep: it is written from the export table
# (cmake/GenerateSymbols.cmake).
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(DBWIRE_RELEASE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
# abidw reads the types from the debug information.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  add_custom_target(update-abi
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/abi.sh update $<TARGET_FILE:dbwire> ${DBWIRE_RELEASE_VERSION}
    DEPENDS dbwire VERBATIM
    COMMENT "abi/libdbwire.so.1.abi from this build (a release)")
else()
  add_custom_target(update-abi
    COMMAND ${CMAKE_COMMAND} -E echo "update-abi needs a build with debug information (make abi-update uses the dev preset)"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
