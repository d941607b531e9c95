#pragma once
// The binding's one error type and the rule that turns host statuses into it.

#include "vantorix/ofx/ofx_api.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantorix::ofx {

enum class BindingError : std::uint8_t {
    PluginNotFound = 0,
    InvalidAction,
    InvalidImageEffectAction,
    InvalidNameEncoding,
    InvalidResultEncoding,
    InvalidHandle,
    InvalidValue,
    InvalidSuite,
    InvalidIndex,
    PluginNotReady,
    PropertyIndexOutOfBounds,
    HostNotReady,
    EnumNotFound,
    SuiteNotInitialized,
    Unimplemented,
    UnknownError,
};

// The variant's name, e.g. "InvalidHandle".
std::string_view binding_error_name(BindingError error);

template <class T>
using Result = std::expected<T, BindingError>;

// The outcome of an action: an OFX status to hand back, or a binding failure (kOfxStatFailed at
// the host).
using ActionResult = Result<OfxStatus>;

// Host status 0 succeeds; 9, 10 and 11 have their own variants; everything else is UnknownError.
BindingError status_error(OfxStatus status);
inline Result<void> check_status(OfxStatus status) {
    if (status == kOfxStatOK) return {};
    return std::unexpected(status_error(status));
}

// "Ok(14)" or "Err(InvalidHandle)".
std::string action_result_debug(const ActionResult& result);

}  // namespace vantorix::ofx
