#pragma once
// The engine's names the GPU wing works with: the frame buffers and transforms every back end takes,
// the kernel parameters it hands its kernels, the results it gives back. The wing sits above the
// engine and uses these as its own vocabulary.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>

namespace vantorix::gpu {

// The engine's frame types and kernel parameters, which every back end of the wing takes and gives.
using core::BackendKind;
using core::BufferKind;
using core::CoreError;
using core::DistortionModel;
using core::FrameBackend;
using core::FrameBufferPair;
using core::FrameTransform;
using core::Interpolation;
using core::KernelParams;
using core::kind_of;
using core::MatrixEntry;
using core::PixelBufferDesc;
using core::PixelBufferRef;
using core::PixelType;
using core::ProcessedFrame;
using core::Stabilization;
namespace kernel_flags = core::kernel_flags;

}  // namespace vantorix::gpu
