# vx_module_group(<prefix> <root> MODULES <m>:<deps;...> ...)
# One static library per module folder <root>/src/<m> (target <prefix>_<m>), its headers under
# <root>/include, its tests in <root>/tests/<m> (target <prefix>_<m>_tests). A module may add build
# steps of its own in <root>/cmake/<m>.cmake, included after its target exists.
# The target <prefix> links every module.
function(vx_module_group prefix root)
  cmake_parse_arguments(VX "" "" "MODULES;COMMON" ${ARGN})
  add_library(${prefix} INTERFACE)
  foreach(spec ${VX_MODULES})
    string(REPLACE ":" ";" parts "${spec}")
    list(POP_FRONT parts m)
    string(REPLACE "," ";" deps "${parts}")
    set(target ${prefix}_${m})
    vx_module(${target} SOURCES_DIR ${root}/src/${m} INCLUDE ${root}/include DEPS ${VX_COMMON} ${deps})
    if(EXISTS ${root}/cmake/${m}.cmake)
      set(VX_TARGET ${target})
      include(${root}/cmake/${m}.cmake)
    endif()
    vx_tests(${target}_tests SOURCES_DIR ${root}/tests/${m} DEPS ${target})
    target_link_libraries(${prefix} INTERFACE ${target})
  endforeach()
endfunction()
