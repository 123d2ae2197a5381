# CPack: Debian packages, one per install component (make deb; see
# packaging/make-deb.sh). Included at the end of the top-level CMakeLists.txt,
# when every install rule of every folder is known.
#
#   runtime -> libdbwire<soname>   the shared library
#   dev     -> libdbwire-dev       headers, .so link, dbwire.pc, CMake package;
#                                  depends on the runtime of the same version
#   tools   -> dbwire-tools        every program installed with COMPONENT tools
#
# Each package carries its own /usr/share/doc/<package>/ with the copyright
# file, the Debian changelog and the project's changelog, as Debian requires;
# these are installed only by a build configured with DBWIRE_PACKAGE_DEB=ON
# (packaging/make-deb.sh sets it), so that a plain install to /usr/local does
# not get three Debian document folders.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

option(DBWIRE_PACKAGE_DEB "Install the per-package document folders of the Debian packages (make deb sets it)" OFF)
set(DBWIRE_PACKAGE_MAINTAINER "the dbwire developers <dbwire@example.org>"
    CACHE STRING "Maintainer field of the Debian packages (name <address>)")
# Which changes the packages hold after the upstream version (1.0.0-1).
set(DBWIRE_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(DBWIRE_SONAME_VERSION ${PROJECT_VERSION_MAJOR})
set(_deb_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(_deb_full_version "${_deb_version}-${DBWIRE_PACKAGE_RELEASE}")
set(_deb_runtime "libdbwire${DBWIRE_SONAME_VERSION}")
set(_deb_dev "libdbwire-dev")
set(_deb_tools "dbwire-tools")

# A package for an install component nobody named here would be made under a
# made-up name; say so rather than ship it.
get_cmake_property(_deb_components COMPONENTS)
list(REMOVE_ITEM _deb_components runtime dev tools)
if(_deb_components)
  message(WARNING "dbwire: install components ${_deb_components} belong to no Debian package "
                  "(use COMPONENT runtime, dev or tools); make deb leaves them out")
endif()

if(DBWIRE_PACKAGE_DEB)
  set(_deb_docs "${PROJECT_BINARY_DIR}/packaging/doc")
  file(MAKE_DIRECTORY "${_deb_docs}")

  # The copyright file in Debian's machine-readable format, with the licence
  # text of LICENSE (indented; an empty line becomes " .").
  file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" _license_lines)
  set(_license "")
  foreach(_line IN LISTS _license_lines)
    if(_line STREQUAL "")
      string(APPEND _license " .\n")
    else()
      string(APPEND _license " ${_line}\n")
    endif()
  endforeach()
  set(DBWIRE_DEB_LICENSE_TEXT "${_license}")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in" "${_deb_docs}/copyright" @ONLY)

  # The Debian changelog: one entry for this version, dated by the release's
  # line in CHANGELOG.md ("## [1.0.0] - 2026-12-23"), which must exist.
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" _release_line
       REGEX "^## \\[${_deb_version}\\] - [0-9]+-[0-9]+-[0-9]+$")
  if(NOT _release_line MATCHES "([0-9]+)-([0-9]+)-([0-9]+)$")
    message(FATAL_ERROR "dbwire: CHANGELOG.md has no entry \"## [${_deb_version}] - YYYY-MM-DD\"")
  endif()
  set(_y ${CMAKE_MATCH_1})
  math(EXPR _m "${CMAKE_MATCH_2}")
  math(EXPR _d "${CMAKE_MATCH_3}")
  # The weekday by Zeller's congruence (0 = Saturday).
  set(_zy ${_y})
  set(_zm ${_m})
  if(_zm LESS 3)
    math(EXPR _zm "${_zm} + 12")
    math(EXPR _zy "${_zy} - 1")
  endif()
  math(EXPR _wd "(${_d} + (13 * (${_zm} + 1)) / 5 + ${_zy} % 100 + (${_zy} % 100) / 4 + (${_zy} / 100) / 4 + 5 * (${_zy} / 100)) % 7")
  set(_wdays Sat Sun Mon Tue Wed Thu Fri)
  list(GET _wdays ${_wd} _wday)
  math(EXPR _mi "${_m} - 1")
  set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET _months ${_mi} _mon)
  if(_d LESS 10)
    set(_d "0${_d}")
  endif()
  set(DBWIRE_DEB_DATE "${_wday}, ${_d} ${_mon} ${_y} 12:00:00 +0000")
  set(DBWIRE_DEB_VERSION "${_deb_full_version}")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${_deb_docs}/changelog.Debian" @ONLY)

  # Debian wants both changelogs compressed with gzip -9n (no name, no time).
  find_program(DBWIRE_GZIP gzip REQUIRED)
  foreach(_pair IN ITEMS "changelog.Debian|${_deb_docs}/changelog.Debian"
                         "changelog|${PROJECT_SOURCE_DIR}/CHANGELOG.md")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _from)
    execute_process(COMMAND "${DBWIRE_GZIP}" -9nc "${_from}"
                    OUTPUT_FILE "${_deb_docs}/${_name}.gz" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
               "${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in"
               "${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in")

  foreach(_c runtime dev tools)
    install(FILES "${_deb_docs}/copyright" "${_deb_docs}/changelog.Debian.gz" "${_deb_docs}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${_deb_${_c}}" COMPONENT ${_c})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME dbwire)
set(CPACK_PACKAGE_VENDOR "the dbwire developers")
set(CPACK_PACKAGE_VERSION "${_deb_version}")
set(CPACK_PACKAGE_CONTACT "${DBWIRE_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The staging folders are made with the user's umask; packages get 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${DBWIRE_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DBWIRE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE dbwire)
# Dependencies on the system's libraries from dpkg-shlibdeps; the library of
# this build is looked up in the build folder (the programs that link it get
# their dependency on the runtime package below, as dpkg-shlibdeps cannot know
# a package that is not installed yet).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${_deb_runtime}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file (only the runtime package holds a shared library), so that
# packages built against it get "libdbwire1 (>= version)", and the ldconfig
# trigger Debian wants from a package with a library in the linker's path.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Descriptions: the first line is the synopsis, the rest the long text (CPack
# formats it for the control file).
set(_deb_about "dbwire is the client library of a remote database server: applications
call its plain C exports to connect and log on, work on databases, records,
keys, locks, transactions and blobs, run SQL and administer users. Every call
is one request and one reply on a TCP connection.")

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "client library of the remote database server
${_deb_about}

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${_deb_dev}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_deb_runtime} (= ${_deb_full_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "client library of the remote database server - development files
${_deb_about}

This package holds the headers (dbwire.h, dbwire_result.h, dbwire_version.h),
the link to the shared library, the pkg-config file and the CMake package
(find_package(dbwire), target dbwire::dbwire).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${_deb_tools}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION database)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_deb_runtime} (= ${_deb_full_version})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "programs of the dbwire database client library
${_deb_about}

This package holds the programs built on it: dbwire, a command-line client
(ping, who, SQL, server parameters, blobs to and from files);
dbwire-testserver, a scriptable loopback test server for developing
applications without the real server; dbwire-trace, a proxy that shows every
message decoded; and the Wireshark dissector dbwire.lua.")

include(CPack)
