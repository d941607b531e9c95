#pragma once
// The host's bookkeeping of live objects: every handle a plug-in passes back is checked against
// it before it is used, so a stale or foreign handle gets kOfxStatErrBadHandle, not a crash.

#include "vantorix/host/host.hpp"
#include "vantorix/ofx/text_forms.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace vantorix::host {

enum class ObjectKind { PropertySet, ParamSet, Param, Clip, Effect };

// One lock for all host state; recursive since suite functions use the host-side helpers.
std::recursive_mutex& host_mutex();
void register_object(const void* address, ObjectKind kind);
void unregister_object(const void* address, ObjectKind kind);
bool is_live(const void* address, ObjectKind kind);

std::string show_value(const Value& v);

// The suite tables this host serves, with the functions left out that the host was told to omit.
std::shared_ptr<void> make_suite(Host& host, std::string_view name, int version);

// The most recently created live host: the one that handle-less suite functions report to.
Host*& current_host();

}  // namespace vantorix::host
