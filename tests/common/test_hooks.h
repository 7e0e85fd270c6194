// A scoped guard for the layers' `...ForTesting` hooks: sets one for the life of the guard and
// puts the default back when the test ends, however it ends (an assertion that returns early, an
// exception).
//   testkit::Hook code_page(rtl::SetAnsiCodePageForTesting, 932);                 // back to 0
//   testkit::Hook clock(rtl::SetClockForTesting, [] { return kAt; });             // back to {}
//   testkit::Hook waits(urlmon::SetWaitsForTesting, 300, 1000, 1000, 20, 0);      // back to 0, 0, 0, 0, 0
//   testkit::Hook trust(urlmon::AddCertificateAuthorityForTesting, pem);          // back to "": all added go
//   testkit::Hook route(&TIdHTTP::SetConnectToForTesting, http, u"a:80:b:8080"); // http's, back to ""
//   testkit::Hook piece(ado::text::SetPieceSizeForTesting, 4096);                 // back to what it returned
// Every argument of the setter is given (a default argument of the declaration cannot be seen
// through the pointer). The default given back is the setter's "no test value", each parameter
// value-initialised (0, an empty string, an empty function); a setter that returns a value
// returns the setting before, and that is given back instead. A member setter is called on the
// object named after it, which must outlive the guard.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace testkit {

class Hook {
public:
    template <class R, class... Params, class... Values>
    Hook(R (*set)(Params...), Values&&... values) {
        static_assert(sizeof...(Params) == sizeof...(Values), "give every argument of the setter");
        if constexpr (std::is_void_v<R>) {
            set(std::forward<Values>(values)...);
            reset_ = [set] { set(std::decay_t<Params>{}...); };
        } else {
            static_assert(sizeof...(Params) == 1, "a setter that returns the setting before takes one value");
            auto before = set(std::forward<Values>(values)...);
            reset_ = [set, before = std::move(before)] { set(before); };
        }
    }

    template <class R, class Object, class... Params, class... Values>
    Hook(R (Object::*set)(Params...), std::type_identity_t<Object>& object, Values&&... values) {
        static_assert(sizeof...(Params) == sizeof...(Values), "give every argument of the setter");
        if constexpr (std::is_void_v<R>) {
            (object.*set)(std::forward<Values>(values)...);
            reset_ = [set, &object] { (object.*set)(std::decay_t<Params>{}...); };
        } else {
            static_assert(sizeof...(Params) == 1, "a setter that returns the setting before takes one value");
            auto before = (object.*set)(std::forward<Values>(values)...);
            reset_ = [set, &object, before = std::move(before)] { (object.*set)(before); };
        }
    }

    ~Hook() { reset_(); }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

private:
    std::function<void()> reset_;
};

}  // namespace testkit
