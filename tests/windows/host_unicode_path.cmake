# cmake -DRUN=<emulator, '|'-separated> -DHOST=<vantorix-host.exe> -DBUNDLE=<built bundle>
cmake_policy(VERSION 3.25)
#       -DWORK=<scratch> [-DLINUX_HOST=<vantorix-host> -DLINUX_BUNDLE=<Linux bundle>] -P host_unicode_path.cmake
# The Windows host loads a copy of the bundle from a folder whose name has spaces and characters
# outside every ANSI code page, given as a Windows path, and runs the whole action sequence. Its
# report matches the Linux host's on the Linux bundle, line for line (but the library's path). The
# copy is removed afterwards, which Windows allows only once the DLL is unloaded.
string(REPLACE "|" ";" RUN "${RUN}")
set(folder "${WORK}/Plug-ins für Résolve 日本 ĳ")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${BUNDLE}" DESTINATION "${folder}")
string(REPLACE "/" "\\" windows_path "Z:${folder}/Vantorix.ofx.bundle")
set(actions Load Describe DescribeInContext CreateInstance OfxImageEffectActionRender DestroyInstance Unload)

execute_process(COMMAND ${RUN} "${HOST}" "${windows_path}" ${actions}
  RESULT_VARIABLE rc OUTPUT_VARIABLE windows_out ERROR_VARIABLE windows_err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vantorix-host.exe failed (${rc}):\n${windows_out}\n${windows_err}")
endif()
string(FIND "${windows_out}" "library: ${windows_path}\\Contents\\Win64\\Vantorix.ofx\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the host did not name the DLL by its full path:\n${windows_out}")
endif()
foreach(action ${actions})
  if(NOT windows_out MATCHES "\n${action} -> ")
    message(FATAL_ERROR "no ${action} in the report:\n${windows_out}")
  endif()
endforeach()

if(LINUX_HOST)
  execute_process(COMMAND "${LINUX_HOST}" "${LINUX_BUNDLE}" ${actions}
    RESULT_VARIABLE rc OUTPUT_VARIABLE linux_out ERROR_VARIABLE linux_err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Linux host failed (${rc}): ${linux_err}")
  endif()
  # Set apart: the paths, the instance's random id and the address the host stores as its data
  # (a null pointer stays itself).
  foreach(out windows_out linux_out)
    set(r "${${out}}")
    string(REGEX REPLACE "library: [^\n]*\n" "" r "${r}")
    string(REGEX REPLACE "OfxPluginPropFilePath = \"[^\n]*\"" "OfxPluginPropFilePath = <path>" r "${r}")
    string(REGEX REPLACE "InstanceId(\"?) = \"[0-9]+\"" "InstanceId\\1 = <id>" r "${r}")
    string(REGEX REPLACE "= 0x[1-9a-f][0-9a-f]*" "= <address>" r "${r}")
    set(normal_${out} "${r}")
  endforeach()
  string(FIND "${windows_out}" "OfxPluginPropFilePath = \"${windows_path}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the host did not give the plug-in its bundle path:\n${windows_out}")
  endif()
  if(NOT normal_windows_out STREQUAL normal_linux_out)
    file(WRITE "${WORK}/windows.txt" "${normal_windows_out}")
    file(WRITE "${WORK}/linux.txt" "${normal_linux_out}")
    message(FATAL_ERROR "the Windows host's report differs from the Linux one: see ${WORK}/windows.txt and linux.txt")
  endif()
endif()

file(REMOVE_RECURSE "${folder}")
if(EXISTS "${folder}")
  message(FATAL_ERROR "the bundle copy could not be removed")
endif()
message(STATUS "${windows_out}")
