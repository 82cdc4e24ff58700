# What the two Windows toolchain files share: Debian's mingw-w64 compilers with POSIX threads
# (so std::thread and std::mutex work), and a self-contained ordavex.dll: libgcc, libstdc++ and
# winpthreads are linked in, so nothing but the DLL itself has to be copied to a Windows PC.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${OX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OX_MINGW_TRIPLE}-windres)
set(OX_OBJDUMP ${OX_MINGW_TRIPLE}-objdump)
set(OX_NM ${OX_MINGW_TRIPLE}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${OX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
