# Hardening of everything built for Linux, as Debian builds its packages: stack protector and
# stack-clash protection, fortified libc calls (optimised builds only: glibc refuses to fortify at
# -O0), position-independent executables, and relocations made read-only at start-up (bindnow).
# Off in sanitizer builds: fortified calls hide the accesses the sanitizers check.
option(OX_HARDEN "Build with Debian's hardening flags" ON)
if(OX_HARDEN AND NOT OX_SANITIZE AND NOT WIN32)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endif()
