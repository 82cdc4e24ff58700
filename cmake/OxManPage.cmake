# The manual pages, gzipped as Debian ships them. Made from the programs' own --help at build
# time, so they follow the options as they change; the sections no --help holds (FILES,
# ENVIRONMENT, EXAMPLES, ...) come from doc/man/<program>.sections, in help2man's include form
# ([SECTION] lines, roff text) for both generators.
#   ox_man_page(TARGET target NAME "what it is" [COMPONENT package])
#                                                          help2man, for a program without
#                                                          sub-commands (the page goes to the
#                                                          program's package)
#   ox_command_man_page(TARGET target NAME "what it is")  cmake/ox_man_page.py: every sub-command
#                                                          with its options, from each one's --help
#   ox_static_man_page(FILE page.7)                        a page written by hand
# Generated pages are skipped without help2man or Python (tools/setup installs both), in
# sanitizer builds (a leak report at exit would fail the step) and when cross-compiling (the
# program does not run here).
find_program(OX_HELP2MAN help2man)
find_package(Python3 COMPONENTS Interpreter)

function(_ox_man_skip out)
  if(OX_SANITIZE OR CMAKE_CROSSCOMPILING)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_ox_man_install page section target)
  add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
  set(component "")
  if(ARGN)
    set(component COMPONENT ${ARGN})
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} ${component})
endfunction()

function(_ox_program_name target out)
  get_target_property(program ${target} OUTPUT_NAME)
  if(NOT program)
    set(program ${target})
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

function(ox_man_page)
  cmake_parse_arguments(M "" "TARGET;NAME;COMPONENT" "" ${ARGN})
  _ox_man_skip(skip)
  if(skip OR NOT OX_HELP2MAN)
    return()
  endif()
  _ox_program_name(${M_TARGET} program)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(sections ${PROJECT_SOURCE_DIR}/doc/man/${program}.sections)
  set(include "")
  if(EXISTS ${sections})
    set(include --include=${sections})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # --version-string: the programs answer --help only. Offscreen: help needs no display.
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${OX_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${M_NAME}
            ${include} --output=${page} $<TARGET_FILE:${M_TARGET}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${M_TARGET} ${sections}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  _ox_man_install(${page} 1 ${M_TARGET} ${M_COMPONENT})
endfunction()

function(ox_command_man_page)
  cmake_parse_arguments(M "" "TARGET;NAME" "" ${ARGN})
  _ox_man_skip(skip)
  if(skip OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  _ox_program_name(${M_TARGET} program)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(sections ${PROJECT_SOURCE_DIR}/doc/man/${program}.sections)
  set(generator ${PROJECT_SOURCE_DIR}/cmake/ox_man_page.py)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND Python3::Interpreter ${generator} --program $<TARGET_FILE:${M_TARGET}>
            --name ${program} --section 1 --version ${PROJECT_VERSION} --summary ${M_NAME}
            --include ${sections} --output ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${M_TARGET} ${sections} ${generator}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  _ox_man_install(${page} 1 ${M_TARGET})
endfunction()

function(ox_static_man_page)
  cmake_parse_arguments(M "" "FILE" "" ${ARGN})
  get_filename_component(name ${M_FILE} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${M_FILE} ${page} @ONLY)  # @PROJECT_VERSION@ in the title line
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9nc ${page} > ${page}.gz
    DEPENDS ${page}
    COMMENT "Manual page ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  _ox_man_install(${page} ${section} ${target})
endfunction()
