# The layers see each other only through include folders made of links: a library gets the
# folders of the layers below it and no others, so an upward include does not compile.
#   layer 1: base, url           (no GUI)
#   layer 2: platform            (the interface the areas are written against, no GTK)
#   layer 3: the areas, each a library that sees only the areas it links; qen_add_area in
#            src/CMakeLists.txt names them once and places each here (qen_area_dirs)
# The GTK implementation (src/platform_gtk) sees layers 1 and 2; only main.cpp and the tests see every area.
set(QEN_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)
function(qen_layer_dir layer)
  foreach(area IN LISTS ARGN)
    file(MAKE_DIRECTORY ${QEN_LAYER_ROOT}/${layer})
    if(NOT EXISTS ${QEN_LAYER_ROOT}/${layer}/${area})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${area} ${QEN_LAYER_ROOT}/${layer}/${area} SYMBOLIC)
    endif()
  endforeach()
endfunction()
qen_layer_dir(1 base url)
qen_layer_dir(2 platform)
# The GTK implementation is a folder of its own beside layer 2, seen only by what links it.
qen_layer_dir(gtk platform_gtk)
# So is the Win32 one.
qen_layer_dir(win32 platform_win32)

# An area's include folders: layer 3 holds every area (what main.cpp and the tests see),
# areas/<name> the area and the areas it uses (its private include path), area/<name> the area
# alone (what a library that links it sees).
function(qen_area_dirs name)
  qen_layer_dir(3 ${name})
  qen_layer_dir(areas/${name} ${name} ${ARGN})
  qen_layer_dir(area/${name} ${name})
endfunction()
set(QEN_INCLUDE_LAYER1 ${QEN_LAYER_ROOT}/1)
set(QEN_INCLUDE_LAYER2 ${QEN_LAYER_ROOT}/2)
set(QEN_INCLUDE_LAYER3 ${QEN_LAYER_ROOT}/3)
set(QEN_INCLUDE_GTK ${QEN_LAYER_ROOT}/gtk)
set(QEN_INCLUDE_WIN32 ${QEN_LAYER_ROOT}/win32)
