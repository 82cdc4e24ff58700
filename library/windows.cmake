# ordavex.dll: exactly the exports of ordavex.def, undecorated. The 32-bit build takes
# the .def as it is and strips the stdcall byte counts from the exported names only (--kill-at),
# so its import library keeps them for 32-bit callers; the 64-bit build has no such counts.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(OX_DEF ${CMAKE_CURRENT_SOURCE_DIR}/ordavex.def)
  target_link_options(ordavex PRIVATE -Wl,--kill-at)
  # The linker's import library loses the counts with --kill-at; dlltool's keeps them for the
  # caller's side while importing the plain names.
  add_custom_command(TARGET ordavex POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${OX_DEF} --dllname ordavex.dll
            --output-lib $<TARGET_LINKER_FILE:ordavex>
    VERBATIM)
else()
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/ordavex.def def)
  string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  set(OX_DEF ${CMAKE_CURRENT_BINARY_DIR}/ordavex64.def)
  file(WRITE ${OX_DEF} "${def}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ordavex.def)
endif()
# ordavex.dll and libordavex.dll.a, not libordavex.dll.
set_target_properties(ordavex PROPERTIES PREFIX "" IMPORT_PREFIX "lib" LINK_DEPENDS ${OX_DEF})
target_sources(ordavex PRIVATE ${OX_DEF})
