# 32-bit Windows (x86): ordavex.dll for 32-bit programs (stdcall exports). Built and its export
# tables checked only: 32-bit Windows programs do not run on these build machines.
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/toolchains/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR X86)
set(OX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
