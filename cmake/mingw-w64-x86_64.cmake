# Cross-building the core for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). QEN_MINGW_PREFIX is the folder scripts/mingw-deps fills with
# the Windows builds of ICU, libsodium, GoogleTest and nlohmann-json.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QEN_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QEN_MINGW_TRIPLET}-windres)

if(NOT QEN_MINGW_PREFIX AND DEFINED ENV{QEN_MINGW_PREFIX})
  set(QEN_MINGW_PREFIX $ENV{QEN_MINGW_PREFIX})
endif()
# try_compile projects read the toolchain file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEN_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QEN_MINGW_TRIPLET} ${QEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows builds alone, never the host's .pc files.
if(QEN_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${QEN_MINGW_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Every executable carries the C++ runtime and winpthreads inside it, so it runs without DLLs from
# the compiler's folders (under Wine and on a plain Windows alike).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
