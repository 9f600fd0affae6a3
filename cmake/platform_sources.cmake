# A source file whose system calls differ by system comes in two halves beside each other:
# <file>_posix.cpp and <file>_win32.cpp (tests: <name>_posix_test.cpp, <name>_win32_test.cpp). The build takes the half of the target system; the shared
# part stays in <file>.cpp.
function(qen_platform_sources var)
  set(sources ${${var}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
