# The documentation as installed (component doc): the README, the changelog,
# the guide and the behaviours page, the examples' sources with what they
# print, and, with -DDBWIRE_BUILD_DOCS=ON where doxygen and python3 are
# found, the HTML reference that `make docs` makes. All under
# CMAKE_INSTALL_DOCDIR (share/doc/dbwire).
option(DBWIRE_BUILD_DOCS "Build the HTML API reference with the library (needs doxygen and python3)" OFF)

install(FILES README.md CHANGELOG.md LICENSE docs/guide.md docs/behaviours.md docs/tracing.md docs/abi.md
              docs/cpp.md docs/python.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT doc
  FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.py" PATTERN "*.rules" PATTERN "*.txt"
  PATTERN "CMakeLists.txt" EXCLUDE)

if(DBWIRE_BUILD_DOCS)
  find_program(DBWIRE_DOXYGEN doxygen)
  find_program(DBWIRE_PYTHON3 python3)
  if(DBWIRE_DOXYGEN AND DBWIRE_PYTHON3)
    add_custom_target(reference ALL
      COMMAND bash ${PROJECT_SOURCE_DIR}/docs/run-doxygen.sh ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/reference
      DEPENDS ${PROJECT_SOURCE_DIR}/include/dbwire.h ${PROJECT_SOURCE_DIR}/include/dbwire.hpp
              ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/docs/behaviours.md
              ${PROJECT_SOURCE_DIR}/docs/tracing.md ${PROJECT_SOURCE_DIR}/docs/abi.md
              ${PROJECT_SOURCE_DIR}/protocol/protocol.json ${PROJECT_SOURCE_DIR}/protocol/exports.json
      COMMENT "API reference (Doxygen)" VERBATIM)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/reference/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT doc)
  else()
    message(WARNING "dbwire: DBWIRE_BUILD_DOCS is on but doxygen or python3 is missing: no HTML reference")
  endif()
endif()
