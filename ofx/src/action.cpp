/*
 * Turns an Action variant into text, either its bare name or a trace form that also shows which
 * argument sets it carries. One generic visitor picks the parts at compile time from the members
 * each alternative has.
 */
#include "vantorix/ofx/action.hpp"

namespace vantorix::ofx {

namespace {

template <class A>
std::string debug_of(const A& a) {
    std::string out(A::name);
    // The contents stay as {...}, so tracing an action makes no host call.
    if constexpr (requires { a.handle; }) {
        out += "(ImageEffectHandle {...}";
        if constexpr (requires { a.in_args; }) {
            out += ", ";
            out += decltype(a.in_args)::type_name;
            out += " {...}";
        }
        if constexpr (requires { a.out_args; }) {
            out += ", ";
            out += decltype(a.out_args)::type_name;
            out += " {...}";
        }
        out += ")";
    }
    return out;
}

}  // namespace

std::string action_debug(const Action& action) {
    return std::visit([](const auto& a) { return debug_of(a); }, action);
}

std::string_view action_name(const Action& action) {
    return std::visit([](const auto& a) -> std::string_view { return std::decay_t<decltype(a)>::name; }, action);
}

}  // namespace vantorix::ofx
