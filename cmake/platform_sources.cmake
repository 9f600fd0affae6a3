# A source file whose system calls differ by system comes in two halves beside each other:
# <file>_posix.cpp and <file>_win32.cpp (tests: <name>_posix_test.cpp, <name>_win32_test.cpp). The build takes the half of the target system; the shared
# part stays in <file>.cpp. Windows builds also leave out the files that have no Windows half yet
# (QEN_WINDOWS_LEFT_OUT, relative to src/).
set(QEN_WINDOWS_LEFT_OUT)

# The unit tests (relative to tests/) that need a left-out file or a test helper without a Windows
# half.
set(QEN_WINDOWS_LEFT_OUT_TESTS)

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
