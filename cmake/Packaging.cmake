# Packages: the Debian packages come from debian/ (debhelper; make deb runs
# packaging/make-deb.sh), the Windows zips from packaging/package-windows.sh.
# Included at the end of the top-level CMakeLists.txt.
#
# The released ABI is kept in the repository: abi/libdbwire.so.1.abi (abidw's
# dump) and debian/libdbwire1.symbols (every export with the version that
# added it). The tests abi_compatible and symbols_match_exports compare the
# built library and the export list with them. After a deliberate change (an
# export added, a new version), the target update-abi (make abi-update)
# writes both from this build, and a debian/changelog entry for a new version.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(DBWIRE_RELEASE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
# abidw reads the types from the debug information.
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  add_custom_target(update-abi
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/abi.sh update $<TARGET_FILE:dbwire> ${DBWIRE_RELEASE_VERSION}
            ${PROJECT_BINARY_DIR}/generated/exports.txt
    DEPENDS dbwire VERBATIM
    COMMENT "abi/libdbwire.so.1.abi and debian/libdbwire1.symbols from this build")
else()
  add_custom_target(update-abi
    COMMAND ${CMAKE_COMMAND} -E echo "update-abi needs a build with debug information (make abi-update uses the dev preset)"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
