# ox_man_page(TARGET target NAME "what it is"): the program's manual page (section 1), made by
# help2man from its --help at build time, gzipped as Debian ships them, installed to man1.
# Skipped without help2man (tools/setup installs it), in sanitizer builds (a leak report at exit
# would fail the step) and when cross-compiling (the program does not run here).
find_program(OX_HELP2MAN help2man)
function(ox_man_page)
  cmake_parse_arguments(M "" "TARGET;NAME" "" ${ARGN})
  if(NOT OX_HELP2MAN OR OX_SANITIZE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  get_target_property(program ${M_TARGET} OUTPUT_NAME)
  if(NOT program)
    set(program ${M_TARGET})
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # --version-string: the programs answer --help only. Offscreen: help needs no display.
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${OX_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${M_NAME}
            --output=${page} $<TARGET_FILE:${M_TARGET}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${M_TARGET}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  add_custom_target(${M_TARGET}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
