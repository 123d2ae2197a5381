# The install folders: GNUInstallDirs, except that on Debian and its
# derivatives the library folder is the multiarch one (lib/x86_64-linux-gnu)
# whatever the prefix, unless CMAKE_INSTALL_LIBDIR is given. GNUInstallDirs
# picks it only when the prefix is /usr at configure time, so a build
# configured for /usr/local and installed with `cmake --install --prefix /usr`
# would put the library in /usr/lib; lib/<multiarch> is searched by the loader,
# pkg-config and find_package under /usr and /usr/local alike, and works under
# any other prefix too.
if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS "/etc/debian_version")
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE}: Debian's multiarch folder, for every prefix)")
endif()
include(GNUInstallDirs)

# At install time, when the prefix is known: a word where the library folder
# is not one the system's loader searches under that prefix.
install(CODE "
  set(_dbwire_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(_dbwire_arch \"${CMAKE_LIBRARY_ARCHITECTURE}\")
  string(REGEX REPLACE \"/+$\" \"\" _dbwire_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(_dbwire_prefix MATCHES \"^/usr(/local)?$\" AND _dbwire_arch AND EXISTS \"/etc/debian_version\"
     AND NOT _dbwire_libdir STREQUAL \"lib/\${_dbwire_arch}\" AND NOT _dbwire_libdir STREQUAL \"lib\")
    message(WARNING \"dbwire: the library goes to \${_dbwire_prefix}/\${_dbwire_libdir}, which the \"
                    \"loader does not search; reconfigure with -DCMAKE_INSTALL_LIBDIR=lib/\${_dbwire_arch}\")
  endif()
  " COMPONENT runtime)
