# CUDA is loaded at run time (through the platform's library loading), never linked.
if(NOT WIN32)
  # A CUDA runtime and driver over host memory for the tests, in a folder of their own that the
  # tests put on the loader's search path. The runtime answers to the second name of the list, so
  # a search that stops early or skips a name finds nothing.
  set(VX_FAKE_CUDA_DIR ${PROJECT_BINARY_DIR}/fake-cuda CACHE INTERNAL "")
  add_library(vx_fake_cudart SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/cuda/programs/fake_cudart.cpp)
  add_library(vx_fake_cuda SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/cuda/programs/fake_cuda.cpp)
  set_target_properties(vx_fake_cudart PROPERTIES OUTPUT_NAME cudart PREFIX lib SUFFIX .so.11.0
    LIBRARY_OUTPUT_DIRECTORY ${VX_FAKE_CUDA_DIR})
  set_target_properties(vx_fake_cuda PROPERTIES OUTPUT_NAME cuda PREFIX lib SUFFIX .so.1
    LIBRARY_OUTPUT_DIRECTORY ${VX_FAKE_CUDA_DIR})
endif()
