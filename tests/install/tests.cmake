# The tests of what is installed and packaged (included by tests/CMakeLists.txt
# on POSIX; not in sanitizer builds, whose programs need the sanitizer
# runtime that a consumer built outside is not given).
set(_install ${CMAKE_CURRENT_LIST_DIR})

# The installed package works for a program outside the project.
add_test(NAME install_consumer COMMAND bash ${_install}/run.sh prefix ${PROJECT_BINARY_DIR})
# This build, whatever its configured prefix, installed with --prefix /usr
# and /usr/local (the system's library folder of each, lib/<multiarch> on
# Debian) and moved to a prefix of its own.
add_test(NAME install_usr_destdir COMMAND bash ${_install}/run.sh usr ${PROJECT_BINARY_DIR})
# An install into /usr with a library folder the loader does not search warns.
add_test(NAME install_libdir_warning COMMAND bash ${_install}/run.sh warn ${PROJECT_BINARY_DIR})
set_tests_properties(install_libdir_warning PROPERTIES SKIP_RETURN_CODE 77)
# One version in the CMake package, dbwire.pc, the header, debian/changelog
# and `dbwire version`.
add_test(NAME versions_agree COMMAND bash ${_install}/versions.sh ${PROJECT_BINARY_DIR})
set_tests_properties(install_consumer install_usr_destdir install_libdir_warning versions_agree PROPERTIES TIMEOUT 180)
# The Linux wheel (packaging/make-wheel.sh) installed into a fresh venv with
# pip from the file alone, running the quickstart and an asyncio session;
# skipped where python3's venv or pip is missing.
add_test(NAME wheel_venv COMMAND bash ${_install}/wheel.sh ${PROJECT_BINARY_DIR})
set_tests_properties(wheel_venv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The Debian packages from debian/ (dpkg-buildpackage, lintian --pedantic),
# installed, used and purged in a throw-away root; skipped where debhelper,
# lintian or the build dependencies are missing.
add_test(NAME deb_packages COMMAND bash ${_install}/deb.sh ${PROJECT_BINARY_DIR}/deb-packages)
set_tests_properties(deb_packages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 PROCESSORS 4
  ENVIRONMENT "JOBS=4")

# The ABI: the symbols file written from the export table lists exactly the
# exports; abidiff finds no incompatible change in this build's library
# against the released one's dump (abi/; exports added since pass; it reads
# the types from the debug information, so only in a build that has it;
# skipped where abigail-tools is missing).
add_test(NAME symbols_match_exports
  COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/abi.sh check-symbols ${PROJECT_BINARY_DIR}/generated/libdbwire1.symbols
          ${PROJECT_BINARY_DIR}/generated/exports.txt)
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  add_test(NAME abi_compatible
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/abi.sh check-abi $<TARGET_FILE:dbwire>)
  set_tests_properties(abi_compatible PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
