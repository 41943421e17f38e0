# monitor_add_man_page(<target> <what it does>): section 1 manual page for an executable,
# made from its --help at build time by help2man, gzipped and installed with it.
include(GNUInstallDirs)
find_program(MONITOR_HELP2MAN help2man)

function(monitor_add_man_page target what)
  if(NOT MONITOR_HELP2MAN)
    message(WARNING "help2man not found: no manual page for ${target} (apt-get install help2man)")
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  # --help needs no display; offscreen keeps Qt from looking for one all the same.
  # Leak reports of a sanitizer build would fail the build: Qt keeps allocations to the end.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${MONITOR_HELP2MAN} --no-info --no-discard-stderr "--name=${what}"
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    # The help's last line says what the machine it runs on would capture: not for a manual.
    COMMAND sed -i "/^Screen capture here:/d" ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
