/*
 * Maps the binding's errors to names for the log, and failing OFX statuses to those errors.
 */
#include "vantorix/ofx/error.hpp"

#include <fmt/format.h>

namespace vantorix::ofx {

std::string_view binding_error_name(BindingError error) {
    switch (error) {
        case BindingError::PluginNotFound: return "PluginNotFound";
        case BindingError::InvalidAction: return "InvalidAction";
        case BindingError::InvalidImageEffectAction: return "InvalidImageEffectAction";
        case BindingError::InvalidNameEncoding: return "InvalidNameEncoding";
        case BindingError::InvalidResultEncoding: return "InvalidResultEncoding";
        case BindingError::InvalidHandle: return "InvalidHandle";
        case BindingError::InvalidValue: return "InvalidValue";
        case BindingError::InvalidSuite: return "InvalidSuite";
        case BindingError::InvalidIndex: return "InvalidIndex";
        case BindingError::PluginNotReady: return "PluginNotReady";
        case BindingError::PropertyIndexOutOfBounds: return "PropertyIndexOutOfBounds";
        case BindingError::HostNotReady: return "HostNotReady";
        case BindingError::EnumNotFound: return "EnumNotFound";
        case BindingError::SuiteNotInitialized: return "SuiteNotInitialized";
        case BindingError::Unimplemented: return "Unimplemented";
        case BindingError::UnknownError: return "UnknownError";
    }
    // Reached only by a value outside the enumerators, which a cast can produce. With no default
    // in the switch, compilers can warn when a new enumerator lacks its case.
    return "UnknownError";
}

// For failing statuses only: kOfxStatOK would land in the default too and come out as
// UnknownError, so success has to be ruled out first.
BindingError status_error(OfxStatus status) {
    switch (status) {
        case kOfxStatErrBadHandle: return BindingError::InvalidHandle;
        case kOfxStatErrBadIndex: return BindingError::InvalidIndex;
        case kOfxStatErrValue: return BindingError::InvalidValue;
        default: return BindingError::UnknownError;
    }
}

// A plugin that returned kOfxStatOK shows as Ok(0), a missing required suite as Err(InvalidSuite).
std::string action_result_debug(const ActionResult& result) {
    if (result) return fmt::format("Ok({})", *result);
    return fmt::format("Err({})", binding_error_name(result.error()));
}

}  // namespace vantorix::ofx
