# Writes and installs dbwire.pc at install time (install(CODE) includes this
# script), because only then is the prefix known: `cmake --install --prefix`,
# a package build's DESTDIR and the Windows zips choose it after configuring.
#
# Set by the caller: DBWIRE_PC_TEMPLATE, DBWIRE_PC_OUTPUT, DBWIRE_PC_LIBDIR_REL,
# DBWIRE_PC_INCLUDEDIR_REL (CMAKE_INSTALL_LIBDIR / _INCLUDEDIR as configured)
# and PROJECT_VERSION.
#
# A system prefix (/usr, /usr/local) gets absolute paths, as the system's own
# .pc files have, so pkg-config can drop its default directories from the
# flags (and PKG_CONFIG_SYSROOT_DIR stages them). Any other prefix gets a
# relocatable file: the prefix is found from the file's own folder by going
# up once per component of the library folder plus once for "pkgconfig", so
# "lib" gives ../.. and "lib/x86_64-linux-gnu" ../../.. .
set(_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" _prefix "${_prefix}")
if(IS_ABSOLUTE "${DBWIRE_PC_LIBDIR_REL}" OR IS_ABSOLUTE "${DBWIRE_PC_INCLUDEDIR_REL}")
  # Absolute install folders do not move with the prefix.
  set(_system TRUE)
elseif(_prefix STREQUAL "/usr" OR _prefix STREQUAL "/usr/local")
  set(_system TRUE)
else()
  set(_system FALSE)
endif()

foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${DBWIRE_PC_${_kind}_REL}")
    set(_abs_${_kind} "${DBWIRE_PC_${_kind}_REL}")
  else()
    set(_abs_${_kind} "${_prefix}/${DBWIRE_PC_${_kind}_REL}")
  endif()
endforeach()

if(_system)
  set(DBWIRE_PC_PREFIX_NOTE "Installed into a system prefix: absolute paths.")
  set(DBWIRE_PC_PREFIX "${_prefix}")
  foreach(_kind LIBDIR INCLUDEDIR)
    string(REPLACE "${_prefix}/" "\${prefix}/" DBWIRE_PC_${_kind} "${_abs_${_kind}}")
  endforeach()
else()
  set(DBWIRE_PC_PREFIX_NOTE "Relocatable: the prefix is found from where this file lies.")
  string(REGEX REPLACE "[^/]+" ".." _up "${DBWIRE_PC_LIBDIR_REL}/pkgconfig")
  set(DBWIRE_PC_PREFIX "\${pcfiledir}/${_up}")
  set(DBWIRE_PC_LIBDIR "\${prefix}/${DBWIRE_PC_LIBDIR_REL}")
  set(DBWIRE_PC_INCLUDEDIR "\${prefix}/${DBWIRE_PC_INCLUDEDIR_REL}")
endif()

configure_file("${DBWIRE_PC_TEMPLATE}" "${DBWIRE_PC_OUTPUT}" @ONLY)
# file(INSTALL) adds DESTDIR and records the file in the install manifest.
file(INSTALL DESTINATION "${_abs_LIBDIR}/pkgconfig" TYPE FILE FILES "${DBWIRE_PC_OUTPUT}")
