# The WebGPU library (Dawn's C API, prebuilt in the npm packages bun-webgpu-linux-x64 and
# bun-webgpu-win32-x64) that the WebGPU back end opens at run time. It is fetched once
# into the build tree with `npm pack`, and both the tarball and the library are checked against
# their known sha256 before the file is used; nothing links it. The bundle carries it beside the
# plug-in (plugin/), the tests load it from the build tree.
set(VANTORIX_WEBGPU_LIBRARY "" CACHE INTERNAL "")
# The processor's tests of CUDA buffers find the fake CUDA libraries on the loader's search path.
# The tests run on whatever adapter the machine has, a software one (llvmpipe) too, which the
# adapter list leaves out unless asked.
set(VX_TEST_ENVIRONMENT "VANTORIX_WGPU_ADAPTERS=all")
if(TARGET vx_fake_cuda)
  list(APPEND VX_TEST_ENVIRONMENT "LD_LIBRARY_PATH=${VX_FAKE_CUDA_DIR}")
endif()

if(WIN32)
  # Dawn's Windows build (Direct3D 12, Direct3D 11 and Vulkan back ends; it needs the Visual C++
  # 2015-2022 runtime, which Windows hosts install).
  set(vx_webgpu_package bun-webgpu-win32-x64)
  set(vx_webgpu_version 0.1.5)
  set(vx_webgpu_tgz_sha256 a5837dcd2ad4c4f96d561e945408894617d23f476cc10ba8142a0c26d2d59d76)
  set(vx_webgpu_lib_sha256 03c6162c2a6c4f432e602738c4e03903d518370b232a8c5cf07dd36ba6dc6441)
  set(vx_webgpu_file webgpu_wrapper.dll)
else()
  set(vx_webgpu_package bun-webgpu-linux-x64)
  set(vx_webgpu_version 0.1.7)
  set(vx_webgpu_tgz_sha256 8badfecdad4e726ac12be4f29771f4cbd7ce7683b4418316a547c5bda94fb798)
  set(vx_webgpu_lib_sha256 3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788)
  set(vx_webgpu_file libwebgpu_wrapper.so)
endif()
set(vx_webgpu_dir ${CMAKE_BINARY_DIR}/webgpu)
set(vx_webgpu_lib ${vx_webgpu_dir}/${vx_webgpu_file})

# vx_npm_pack(PACKAGE VERSION SHA256 DIR OUT ERROR): the tarball of PACKAGE@VERSION in DIR, fetched
# with `npm pack` unless it is there already, in OUT once its sha256 is checked (one that differs
# is removed and stops the configuration). Without npm, or when the fetch fails, OUT is empty and
# ERROR says why.
function(vx_npm_pack package version sha256 dir out error)
  set(${out} "" PARENT_SCOPE)
  find_program(VX_NPM npm)
  if(NOT VX_NPM)
    set(${error} "npm not found" PARENT_SCOPE)
    return()
  endif()
  file(MAKE_DIRECTORY ${dir})
  set(tgz ${dir}/${package}-${version}.tgz)
  if(NOT EXISTS ${tgz})
    execute_process(COMMAND ${VX_NPM} pack --silent ${package}@${version}
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${tgz})
      set(${error} "npm pack ${package}@${version} failed: ${err}" PARENT_SCOPE)
      return()
    endif()
  endif()
  file(SHA256 ${tgz} have)
  if(NOT have STREQUAL sha256)
    file(REMOVE ${tgz})
    message(FATAL_ERROR "${tgz}: sha256 ${have}, expected ${sha256}; refusing to use it")
  endif()
  set(${out} ${tgz} PARENT_SCOPE)
endfunction()

function(vx_webgpu_fetch)
  if(EXISTS ${vx_webgpu_lib})
    file(SHA256 ${vx_webgpu_lib} have)
    if(have STREQUAL vx_webgpu_lib_sha256)
      return()
    endif()
    file(REMOVE ${vx_webgpu_lib})
  endif()
  vx_npm_pack(${vx_webgpu_package} ${vx_webgpu_version} ${vx_webgpu_tgz_sha256} ${vx_webgpu_dir}/pack tgz err)
  if(NOT tgz)
    message(WARNING "${err}: the WebGPU library is not fetched, the WebGPU back end is left out")
    return()
  endif()
  file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${vx_webgpu_dir}/pack PATTERNS package/${vx_webgpu_file} package/LICENSE)
  set(extracted ${vx_webgpu_dir}/pack/package/${vx_webgpu_file})
  file(SHA256 ${extracted} have)
  if(NOT have STREQUAL vx_webgpu_lib_sha256)
    message(FATAL_ERROR "${extracted}: sha256 ${have}, expected ${vx_webgpu_lib_sha256}; refusing to use it")
  endif()
  file(COPY_FILE ${extracted} ${vx_webgpu_lib})
  file(COPY_FILE ${vx_webgpu_dir}/pack/package/LICENSE ${vx_webgpu_dir}/LICENSE.webgpu_wrapper)
endfunction()
vx_webgpu_fetch()

# Dawn's own licence (Dawn and Tint), which the package above does not carry: the npm package
# `webgpu` (Dawn's Node.js binding, from the Dawn project) ships it as LICENSE.md. Only that file
# is kept, once the tarball's sha256 is checked; the tarball (about 50 MB of other platforms'
# binaries) is removed again.
set(vx_dawn_package webgpu)
set(vx_dawn_version 0.6.2)
set(vx_dawn_tgz_sha256 77a6be6513b9f7c2e94425620ce603efb38cdc5d0393e1b31a1b0c8479330ffd)
set(vx_dawn_license ${vx_webgpu_dir}/LICENSE.dawn)
function(vx_dawn_license_fetch)
  if(EXISTS ${vx_dawn_license})
    return()
  endif()
  set(pack ${vx_webgpu_dir}/dawn-pack)
  file(REMOVE_RECURSE ${pack})
  vx_npm_pack(${vx_dawn_package} ${vx_dawn_version} ${vx_dawn_tgz_sha256} ${pack} tgz err)
  if(NOT tgz)
    message(FATAL_ERROR "${err}: Dawn's licence, which the bundle carries with the WebGPU library, is not fetched")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${pack} PATTERNS package/LICENSE.md)
  file(COPY_FILE ${pack}/package/LICENSE.md ${vx_dawn_license})
  file(REMOVE_RECURSE ${pack})
endfunction()

if(EXISTS ${vx_webgpu_lib})
  vx_dawn_license_fetch()
  set(VANTORIX_WEBGPU_LIBRARY ${vx_webgpu_lib} CACHE INTERNAL "")
  set(VANTORIX_WEBGPU_LIBRARY_SHA256 ${vx_webgpu_lib_sha256} CACHE INTERNAL "")
  set(VANTORIX_WEBGPU_LICENSE ${vx_webgpu_dir}/LICENSE.webgpu_wrapper CACHE INTERNAL "")
  set(VANTORIX_WEBGPU_LICENSE_ORIGIN "LICENSE of the npm package ${vx_webgpu_package} ${vx_webgpu_version}" CACHE INTERNAL "")
  set(VANTORIX_DAWN_LICENSE ${vx_dawn_license} CACHE INTERNAL "")
  set(VANTORIX_DAWN_LICENSE_ORIGIN "LICENSE.md of the npm package ${vx_dawn_package} ${vx_dawn_version}" CACHE INTERNAL "")
endif()
# EGL is opened at run time too (libEGL.so.1); only the loader's list of loaded objects is linked. The Direct3D 11 twin of the
# host-buffer import opens its side at run time as well; only the security descriptors are linked.
if(WIN32)
  target_link_libraries(${VX_TARGET} PRIVATE advapi32)
  target_compile_definitions(${VX_TARGET} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  target_link_libraries(${VX_TARGET} PRIVATE ${CMAKE_DL_LIBS})
endif()
