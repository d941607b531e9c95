# vx_install_bundle(<build folder> <scratch> <OFX plug-in folder> <out>)
# `cmake --install` of the bundle component into the scratch folder as DESTDIR, as a packager runs
# it; `out` is set to the installed bundle's Contents folder.
function(vx_install_bundle build dest ofx_dir out)
  file(REMOVE_RECURSE "${dest}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${dest}" ${CMAKE_COMMAND} --install "${build}"
    --component ofx_bundle RESULT_VARIABLE rc OUTPUT_VARIABLE out_text ERROR_VARIABLE out_text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}): ${out_text}")
  endif()
  string(REGEX REPLACE "^[A-Za-z]:" "" relative "${ofx_dir}")
  set(${out} "${dest}/${relative}/Vantorix.ofx.bundle/Contents" PARENT_SCOPE)
endfunction()
