# ELF: only the names of the export list are visible, and calls inside the
# library bind to the library's own definitions. Every symbol is bound when
# the library is loaded: a lazy binding on a first call saves the vector
# registers on the caller's stack, where a logon block's bytes, just copied
# into the handler's slot, would stay behind.
target_link_options(dbwire PRIVATE
  "-Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/generated/dbwire.map"
  "-Wl,-Bsymbolic" "-Wl,--no-undefined" "-Wl,-z,now")
set_property(TARGET dbwire APPEND PROPERTY LINK_DEPENDS
  "${CMAKE_CURRENT_BINARY_DIR}/generated/dbwire.map")
find_package(Threads REQUIRED)
target_link_libraries(dbwire PRIVATE Threads::Threads ${CMAKE_DL_LIBS} rt)
target_link_libraries(dbwire_internal PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
