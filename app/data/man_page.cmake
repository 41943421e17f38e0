# monitor_add_man_page(<page>): a hand-written section 1 manual page of the calling folder,
# gzipped at build time and installed.
include(GNUInstallDirs)

function(monitor_add_man_page page)
  get_filename_component(name ${page} NAME)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND gzip -9n -c ${source} > ${packed}
    DEPENDS ${source}
    COMMENT "Manual page ${name}"
    VERBATIM)
  string(REPLACE "." "_" target ${name})
  add_custom_target(${target}_man_page ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
