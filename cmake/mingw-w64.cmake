# Cross-compiles the agent for 64-bit Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-x86-64-posix): the posix thread model, whose C++ library has
# std::mutex, std::thread and std::condition_variable (the win32 model has none).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIVEX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only; programs run on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${BRIVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
