# Packs the kit as npm does: package.json and the listed files under "package/", each entry with
# npm's fixed time stamp, so the packed file changes only when its files do.
#   cmake -DSOURCE=<package folder> -DFILES=<names> -DSTAGE=<folder> -DTARBALL=<file> -P npm_pack.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/package)
foreach(file package.json ${FILES})
  file(COPY_FILE ${SOURCE}/${file} ${STAGE}/package/${file})
endforeach()
get_filename_component(folder ${TARBALL} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${TARBALL} --format=gnutar "--mtime=1985-10-26 08:15:00 UTC" package
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not pack ${TARBALL}")
endif()
