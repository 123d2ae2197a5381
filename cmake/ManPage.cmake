# dbwire_install_man(TARGET PAGE): installs the manual page PAGE (a source
# file, "name.section", or a generated one by its absolute path) with the
# tools component. Compressed where gzip is at
# hand, as Debian requires (-9n: no name and no time, so packages are
# reproducible); as it is elsewhere (the Windows zips).
include_guard(GLOBAL)
find_program(DBWIRE_GZIP gzip)

function(dbwire_install_man target page)
  get_filename_component(_name "${page}" NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section "${_name}")
  if(IS_ABSOLUTE "${page}")
    set(_source "${page}")
  else()
    set(_source "${CMAKE_CURRENT_SOURCE_DIR}/${page}")
  endif()
  if(DBWIRE_GZIP AND NOT WIN32)
    set(_man "${CMAKE_CURRENT_BINARY_DIR}/${_name}.gz")
    add_custom_command(OUTPUT "${_man}"
      COMMAND "${DBWIRE_GZIP}" -9nc "${_source}" > "${_man}"
      DEPENDS "${_source}" COMMENT "Compressing ${_name}")
    add_custom_target(${target}_man ALL DEPENDS "${_man}")
    install(FILES "${_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT tools)
  else()
    install(FILES "${_source}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT tools)
  endif()
endfunction()
