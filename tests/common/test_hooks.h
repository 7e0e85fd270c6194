// A scoped guard for the layers' `...ForTesting` hooks: sets one for the life of the guard and
// puts the default back when the test ends, however it ends.
//   testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, 932);        // back to 0 at the end
//   testkit::Hook clock(PostDeltaUnit::SetClockForTesting, [] { return kAt; });   // back to {}
// The default given back is the setter's "no test value": 0, an empty string, an empty function.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace testkit {

template <class Value>
class Hook {
public:
    template <class Setter, class V>
    Hook(Setter set, V&& value, Value reset = Value{})
        : reset_([set](Value v) { set(std::move(v)); }), value_(std::move(reset)) {
        set(Value(std::forward<V>(value)));
    }
    ~Hook() { reset_(std::move(value_)); }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

private:
    std::function<void(Value)> reset_;
    Value value_;
};

// The hook's value type is the setter's parameter type, without const and reference.
template <class Arg, class V>
Hook(void (*)(Arg), V&&) -> Hook<std::remove_cv_t<std::remove_reference_t<Arg>>>;
template <class Arg, class V>
Hook(void (*)(Arg), V&&, std::remove_cv_t<std::remove_reference_t<Arg>>)
    -> Hook<std::remove_cv_t<std::remove_reference_t<Arg>>>;

}  // namespace testkit
