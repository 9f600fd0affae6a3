# A source file whose system calls differ by system comes in two halves beside each other:
# <file>_posix.cpp and <file>_win32.cpp (tests: <name>_posix_test.cpp, <name>_win32_test.cpp). The build takes the half of the target system; the shared
# part stays in <file>.cpp. Windows builds also leave out the files that have no Windows half yet
# (QEN_WINDOWS_LEFT_OUT, relative to src/).
set(QEN_WINDOWS_LEFT_OUT)

# The unit tests (relative to tests/) that need a left-out file, or a test helper without a Windows
# half (the loopback client, the minisign runner).
set(QEN_WINDOWS_LEFT_OUT_TESTS
  # These two speak in errno values and use RLIMIT_FSIZE, fork and symbolic links; until their
  # Windows forms exist, files_win32_test.cpp checks the Windows half's own rules.
  unit/files_test.cpp
  unit/documents_test.cpp
  unit/minisign_test.cpp
  unit/updates_service_test.cpp
  unit/feed_updater_test.cpp)

function(qen_platform_sources var)
  set(sources ${${var}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
    foreach(left_out IN LISTS QEN_WINDOWS_LEFT_OUT)
      list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${left_out})
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
