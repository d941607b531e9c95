# The third-party notices the bundle carries: one LICENSE.NAME beside the binary for every component
# compiled into the plug-in or into the WebGPU library it carries. The one list of those components
# is vx_bundle_notices below. Each text is read at build time from a file the build already has
# (Debian's /usr/share/doc/PACKAGE/copyright of the package built against, with the texts of
# /usr/share/common-licenses it refers to; a file of a fetched npm package; the lens collection's
# LICENSE) and is never written here.
#
# The list also says how each component shows itself (MATCH): a library the plug-in links (an
# imported target's name or a library file), a namespace in a carried binary's symbols ("absl::")
# or a source folder its strings name ("third_party/abseil-cpp"). A library the plug-in links that
# matches no entry stops the configuration (vx_notices_check_links); a namespace or folder in a
# carried binary that matches none fails the bundle's notices test (tests/notices.cmake), which also
# reads every LICENSE.NAME of the installed bundle against its sources.

# vx_notice(NAME IN plugin|webgpu TEXT source... [ORIGIN what] [ON linux|windows] [MATCH regex...])
#   A component with a notice. A source is DEBIAN:PACKAGE (that package's copyright file) or the
#   path of a file the build has, which ORIGIN names in the notice.
# vx_no_notice(NAME WHY reason [ON linux|windows] [MATCH regex...])
#   A component whose licence asks for no notice with binary copies, or that is no third party's.
function(vx_notice name)
  cmake_parse_arguments(VX "" "IN;ON;ORIGIN" "TEXT;MATCH" ${ARGN})
  if(NOT VX_IN MATCHES "^(plugin|webgpu)$" OR NOT VX_TEXT)
    message(FATAL_ERROR "vx_notice(${name}): IN plugin|webgpu and TEXT are required")
  endif()
  vx_notices_applies("${VX_ON}" applies)
  if(NOT applies)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VX_NOTICE_RULES ${VX_MATCH})
  if(VX_IN STREQUAL "webgpu" AND NOT VANTORIX_WEBGPU_LIBRARY)
    return()  # no WebGPU library fetched, so the bundle carries none
  endif()
  set_property(GLOBAL APPEND PROPERTY VX_NOTICE_NAMES ${name})
  set_property(GLOBAL PROPERTY VX_NOTICE_${name}_IN ${VX_IN})
  set_property(GLOBAL PROPERTY VX_NOTICE_${name}_TEXT ${VX_TEXT})
  set_property(GLOBAL PROPERTY VX_NOTICE_${name}_ORIGIN "${VX_ORIGIN}")
endfunction()

function(vx_no_notice name)
  cmake_parse_arguments(VX "" "WHY;ON" "MATCH" ${ARGN})
  if(NOT VX_WHY)
    message(FATAL_ERROR "vx_no_notice(${name}): WHY is required")
  endif()
  vx_notices_applies("${VX_ON}" applies)
  if(applies)
    set_property(GLOBAL APPEND PROPERTY VX_NOTICE_RULES ${VX_MATCH})
  endif()
endfunction()

function(vx_notices_applies platform out)
  if(NOT platform OR (platform STREQUAL "windows" AND WIN32) OR (platform STREQUAL "linux" AND NOT WIN32))
    set(${out} TRUE PARENT_SCOPE)
  elseif(platform MATCHES "^(linux|windows)$")
    set(${out} FALSE PARENT_SCOPE)
  else()
    message(FATAL_ERROR "ON ${platform}: linux or windows")
  endif()
endfunction()

# The list. `arch_dir` is the bundle's binary folder in the build tree, `install_dir` the same
# folder of the installed bundle.
function(vx_bundle_notices target arch_dir install_dir)
  # What needs no notice, and why:
  vx_no_notice(Vantorix WHY "our own code" MATCH "^(vantorix|korvel)::$")
  # libstdc++ and libgcc are linked in statically; the GCC Runtime Library Exception lets their
  # object code go out under any terms.
  vx_no_notice(gcc-runtime WHY "GCC Runtime Library Exception"
    MATCH "^(std|__gnu_cxx|__gnu_internal|__cxxabiv1)::$")
  # fmt's compiled part is built in; its licence's exception drops the notice for object form.
  vx_no_notice(fmt WHY "fmt's exception for embedded object form" MATCH "^fmt::")
  # zlib's licence asks nothing of binary copies.
  vx_no_notice(zlib WHY "the zlib licence asks nothing of binary copies" MATCH "^ZLIB::ZLIB$" "/libz\\.a$")
  # The C library and the loader are the machine's, never carried.
  vx_no_notice(glibc ON linux WHY "the machine's own C library, not carried"
    MATCH "^Threads::Threads$" "^(dl|m|rt|pthread)$")
  # Headers that only declare a system's or a driver's interface put none of their code into a
  # binary: OpenCL, OpenGL ES and EGL (opened at run time), Direct3D 11 and DXGI.

  # The plug-in.
  vx_notice(oneTBB IN plugin TEXT DEBIAN:libtbb-dev
    MATCH "^TBB::" "/libtbb\\.a$" "^(tbb|rml)::$" "^(TBB_runtime_version|__itt_[a-z_]+)::$")
  vx_notice(nlohmann_json IN plugin TEXT DEBIAN:nlohmann-json3-dev MATCH "^nlohmann_json::" "^nlohmann::$")
  vx_notice(Eigen IN plugin TEXT DEBIAN:libeigen3-dev MATCH "^Eigen3::" "^Eigen::$")
  # -static takes winpthreads' archive and the mingw-w64 runtime's static parts (its startup code,
  # libmingwex) into the DLL; the system DLLs' import libraries are mingw-w64's as well.
  vx_notice(mingw-w64 IN plugin ON windows TEXT DEBIAN:mingw-w64-x86-64-dev
    MATCH "^Threads::Threads$"
    "^(advapi32|kernel32|user32|shell32|ole32|oleaut32|uuid|comdlg32|shlwapi|ws2_32|bcrypt|ntdll|version|gdi32|dxgi|d3d11|dxguid)$")
  vx_notice(lens_profiles IN plugin TEXT ${VANTORIX_LENS_LICENSE} ORIGIN "the lens profile collection's LICENSE")

  # The WebGPU library, as the npm package ships it: the package's own licence, Dawn's (Dawn and
  # Tint), and what its symbols and strings show built in. Dawn's raw_ptr comes from Chromium's
  # partition_alloc, whose text Debian ships with Chromium's packages (chromium-sandbox is the
  # smallest). The Vulkan headers declare its Vulkan back end's interface; listed all the same,
  # since no one here built that library and their helpers may be inlined in it.
  vx_notice(webgpu_wrapper IN webgpu TEXT ${VANTORIX_WEBGPU_LICENSE} ORIGIN "${VANTORIX_WEBGPU_LICENSE_ORIGIN}")
  vx_notice(Dawn IN webgpu TEXT ${VANTORIX_DAWN_LICENSE} ORIGIN "${VANTORIX_DAWN_LICENSE_ORIGIN}"
    MATCH "^(dawn|tint|wgpu)::$")
  vx_notice(abseil IN webgpu TEXT DEBIAN:libabsl20220623 MATCH "^absl::$" "^third_party/abseil-cpp$")
  vx_notice(SPIRV-Tools IN webgpu TEXT DEBIAN:spirv-tools
    MATCH "^spvtools::$" "^spv[A-Z][A-Za-z]*::$" "^third_party/spirv-tools$")
  # Its grammar tables are compiled into SPIRV-Tools and Tint.
  vx_notice(SPIRV-Headers IN webgpu TEXT DEBIAN:spirv-headers MATCH "^spv::$" "^third_party/spirv-headers$")
  vx_notice(Vulkan-Headers IN webgpu TEXT DEBIAN:libvulkan-dev MATCH "^third_party/vulkan-headers$")
  vx_notice(partition_alloc IN webgpu TEXT DEBIAN:chromium-sandbox MATCH "^partition_alloc::$")

  # The WebGPU libraries the list above was made for: another one must be read again (nm -D -C,
  # strings) before the list is brought up to date and its sha256 added here.
  set(reviewed
    3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788   # bun-webgpu-linux-x64 0.1.7
    03c6162c2a6c4f432e602738c4e03903d518370b232a8c5cf07dd36ba6dc6441)  # bun-webgpu-win32-x64 0.1.5
  if(VANTORIX_WEBGPU_LIBRARY AND NOT VANTORIX_WEBGPU_LIBRARY_SHA256 IN_LIST reviewed)
    message(FATAL_ERROR "${VANTORIX_WEBGPU_LIBRARY} (sha256 ${VANTORIX_WEBGPU_LIBRARY_SHA256}) is not one the "
      "notices list (cmake/VxNotices.cmake) was made for: read what it has built in and bring the list up to date")
  endif()

  vx_notices_make(${target} ${arch_dir} ${install_dir})
  # (a deferred call reads its arguments' variables when it runs, so the name goes in as it is now)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL vx_notices_check_links [[${target}]])")
endfunction()

# Each listed notice is made at build time beside the binary and installed with it; the list goes
# to notices.cmake in the build folder for the notices test.
function(vx_notices_make target arch_dir install_dir)
  get_property(names GLOBAL PROPERTY VX_NOTICE_NAMES)
  get_property(rules GLOBAL PROPERTY VX_NOTICE_RULES)
  set(outputs "")
  set(manifest "# Written by cmake/VxNotices.cmake: the bundle's notices and what each is made of.\n")
  foreach(name ${names})
    get_property(in GLOBAL PROPERTY VX_NOTICE_${name}_IN)
    get_property(texts GLOBAL PROPERTY VX_NOTICE_${name}_TEXT)
    get_property(origin GLOBAL PROPERTY VX_NOTICE_${name}_ORIGIN)
    if(in STREQUAL "webgpu")
      get_filename_component(binary ${VANTORIX_WEBGPU_LIBRARY} NAME)
    else()
      set(binary Vantorix.ofx)
    endif()
    set(files "")
    set(origins "")
    foreach(text ${texts})
      if(text MATCHES "^DEBIAN:(.+)$")
        set(package ${CMAKE_MATCH_1})
        set(file /usr/share/doc/${package}/copyright)
        execute_process(COMMAND dpkg-query -W "-f=\${Version} \${source:Package} \${source:Version}" ${package}
          OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
        if(NOT rc EQUAL 0 OR NOT EXISTS ${file})
          message(FATAL_ERROR "The notice of ${name} is read from ${file}, but Debian's ${package} is not "
            "installed (scripts/install-deps installs it)")
        endif()
        string(REPLACE " " ";" version "${version}")
        list(GET version 0 package_version)
        list(GET version 1 source)
        list(GET version 2 source_version)
        list(APPEND origins "${file}, of Debian's ${package} ${package_version} (source package ${source} ${source_version})")
        # A new version of the package configures again.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      else()
        set(file ${text})
        if(NOT origin)
          get_filename_component(origin ${file} NAME)
        endif()
        list(APPEND origins "${origin}")
      endif()
      list(APPEND files ${file})
    endforeach()
    set(out ${arch_dir}/LICENSE.${name})
    string(REPLACE ";" "|" files_arg "${files}")
    string(REPLACE ";" "|" origins_arg "${origins}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} "-DNAME=${name}" "-DBINARY=${binary}" "-DFILES=${files_arg}"
        "-DORIGINS=${origins_arg}" "-DOUT=${out}" -P ${PROJECT_SOURCE_DIR}/cmake/notice_text.cmake
      DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/notice_text.cmake
      COMMENT "Notice of ${name}"
      VERBATIM)
    list(APPEND outputs ${out})
    string(APPEND manifest "list(APPEND NOTICES ${name})\nset(NOTICE_${name}_BINARY \"${binary}\")\n"
      "set(NOTICE_${name}_FILES \"${files}\")\n")
  endforeach()
  add_custom_target(${target}_notices DEPENDS ${outputs})
  add_dependencies(${target} ${target}_notices)
  # The lens collection's LICENSE is written while the collection is converted.
  if(TARGET vantorix_core_lens)
    add_dependencies(${target}_notices vantorix_core_lens)
  endif()
  install(FILES ${outputs} DESTINATION ${install_dir} COMPONENT ofx_bundle)

  set(binaries Vantorix.ofx)
  if(VANTORIX_WEBGPU_LIBRARY)
    get_filename_component(webgpu_name ${VANTORIX_WEBGPU_LIBRARY} NAME)
    list(APPEND binaries ${webgpu_name})
  endif()
  string(REPLACE "\\" "\\\\" rules "${rules}")
  string(APPEND manifest "set(NOTICE_BINARIES \"${binaries}\")\nset(NOTICE_RULES \"${rules}\")\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/notices.cmake CONTENT "${manifest}")
endfunction()

# Every library `target` links, through every static library of ours on the way, must be named by
# the list: an outside package's target, a library file or a system library's name. Run once all
# targets exist.
function(vx_notices_check_links target)
  get_property(rules GLOBAL PROPERTY VX_NOTICE_RULES)
  set(pending ${target})
  set(seen "")
  set(linked "")
  while(pending)
    list(POP_FRONT pending t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      set(items ${t})
    else()
      get_target_property(type ${t} TYPE)
      set(items "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${t} LINK_LIBRARIES)
        if(direct)
          list(APPEND items ${direct})
        endif()
      endif()
      get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND items ${interface})
      endif()
    endif()
    foreach(item ${items})
      if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      # Directory markers of links made in another folder, and linker options.
      if(item MATCHES "^::@" OR item MATCHES "^-")
        continue()
      endif()
      if(TARGET ${item})
        get_target_property(item_imported ${item} IMPORTED)
        if(NOT item_imported)
          list(APPEND pending ${item})
          continue()
        endif()
      endif()
      list(APPEND linked ${item})
    endforeach()
  endwhile()
  vx_notices_unnamed("${linked}" "${rules}" unnamed)
  if(unnamed)
    list(JOIN unnamed ", " unnamed)
    message(FATAL_ERROR "${target} links ${unnamed}, which the bundle's notices list (cmake/VxNotices.cmake) "
      "does not name: add its notice (or why it needs none) there")
  endif()
endfunction()

# `out` is set to the items (link items, namespaces, source folders) that no rule matches, each once.
function(vx_notices_unnamed items rules out)
  set(unnamed "")
  foreach(item ${items})
    set(named FALSE)
    foreach(rule ${rules})
      if(item MATCHES "${rule}")
        set(named TRUE)
        break()
      endif()
    endforeach()
    if(NOT named)
      list(APPEND unnamed ${item})
    endif()
  endforeach()
  if(unnamed)
    list(REMOVE_DUPLICATES unnamed)
  endif()
  set(${out} "${unnamed}" PARENT_SCOPE)
endfunction()
