// A stand-in for the CUDA runtime library in tests: the three entry points the effect resolves.
// `vx_fake_cudart_set_device` chooses what cudaGetDevice answers (a negative value: it fails).

#include <atomic>

namespace {
std::atomic<int> current_device{0};
}

extern "C" {

__attribute__((visibility("default"))) void vx_fake_cudart_set_device(int device) { current_device = device; }

__attribute__((visibility("default"))) int cudaDeviceSynchronize() { return 0; }

__attribute__((visibility("default"))) int cudaGetDevice(int* device) {
    if (current_device < 0) return 100;  // no device
    *device = current_device;
    return 0;
}

__attribute__((visibility("default"))) int cudaFree(void*) { return 0; }

}  // extern "C"
