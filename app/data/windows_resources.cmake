# monitor.exe's Windows resources: the icon, drawn from the same monitor.svg as the Linux one
# at the sizes Windows shows (rsvg-convert and icotool, at build time), the version
# information, and the manifest; compiled by windres.
enable_language(RC)
find_program(MONITOR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(MONITOR_ICOTOOL icotool REQUIRED)

function(monitor_add_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/windows-resources)
  set(svg ${CMAKE_CURRENT_SOURCE_DIR}/data/monitor.svg)
  set(pngs)
  set(commands)
  # 256 pixels goes in as PNG, as Windows keeps it; the small ones as bitmaps.
  foreach(size 16 20 24 32 40 48 64 256)
    list(APPEND pngs ${dir}/monitor-${size}.png)
    list(APPEND commands COMMAND ${MONITOR_RSVG_CONVERT} -w ${size} -h ${size} -o
         ${dir}/monitor-${size}.png ${svg})
  endforeach()
  list(REMOVE_ITEM pngs ${dir}/monitor-256.png)
  set(MONITOR_WINDOWS_ICON ${dir}/monitor.ico)
  add_custom_command(OUTPUT ${MONITOR_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    ${commands}
    COMMAND ${MONITOR_ICOTOOL} -c -o ${MONITOR_WINDOWS_ICON} ${pngs} -r ${dir}/monitor-256.png
    DEPENDS ${svg}
    VERBATIM)

  set(MONITOR_WINDOWS_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(MONITOR_WINDOWS_VERSION_COMMAS
      ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  set(MONITOR_WINDOWS_MANIFEST ${dir}/monitor.manifest)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/monitor.manifest.in ${MONITOR_WINDOWS_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/data/monitor.rc.in ${dir}/monitor.rc @ONLY)
  # windres reads the files the script names; the script itself is made at configure time.
  set_source_files_properties(${dir}/monitor.rc PROPERTIES
                              OBJECT_DEPENDS "${MONITOR_WINDOWS_ICON};${MONITOR_WINDOWS_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/monitor.rc ${MONITOR_WINDOWS_ICON})
endfunction()
