# Warnings, sanitizers and hardening for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused -Wnull-dereference
                    -Wformat=2 -Wimplicit-fallthrough
                    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
if(QEN_WERROR)
  add_compile_options(-Werror)
endif()

# Windows: the static ICU and libsodium of scripts/mingw-deps (no dllimport), Windows 10 as the
# oldest system, and <windows.h> without min/max macros or its rarely used parts.
if(WIN32)
  add_compile_definitions(U_STATIC_IMPLEMENTATION SODIUM_STATIC _WIN32_WINNT=0x0A00 WINVER=0x0A00
                          NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()

if(QEN_SANITIZE)
  add_compile_options(-fsanitize=${QEN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QEN_SANITIZE})
endif()

# Hardening of the shipped binary. _FORTIFY_SOURCE needs optimisation, so it is left out of -O0 builds.
if(CMAKE_BUILD_TYPE MATCHES "Release|RelWithDebInfo|MinSizeRel")
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
add_compile_options(-fstack-protector-strong)
# mingw-w64's C library has neither the stack guard nor the _FORTIFY_SOURCE checks: the link brings
# GCC's libssp, which the driver adds when the link itself is asked for the protector.
if(WIN32)
  add_link_options(-fstack-protector-strong)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
# PE executables (Windows) have neither relocation read-only nor an executable-stack note.
if(NOT WIN32)
  add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)
endif()

# Fuzzing builds instrument every library for coverage; the targets themselves add the driver.
if(QEN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
