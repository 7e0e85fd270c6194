// What the toolkit does with the user's input while a handler waits for a blocking call: held
// back in the order it came and delivered once the handler has returned, except on a control
// that ends waits; and a close asked meanwhile, which abandons the wait and runs after it.
#pragma once

#include <functional>

#include <QObject>

class TForm;

namespace vcl {

// Held for its lifetime (the pump's, one wait): spontaneous mouse, wheel, key, touch, tablet,
// context-menu and input-method events to windows, and shortcut events, are kept instead of
// delivered. At its end the held input is delivered once the event loop is back.
class THeldInput {
public:
    THeldInput();
    ~THeldInput();
    THeldInput(const THeldInput&) = delete;
    THeldInput& operator=(const THeldInput&) = delete;
};

// Keeps `action` for after the handler, in order with the held input; dropped when `guard` has
// gone by then.
void HoldAction(QObject* guard, std::function<void()> action);

// A close of `form` asked while a handler waits: abandons the blocking call (rtl/BlockingCall.h)
// and closes the form right after the handler, once the input held before the close is
// delivered. Accepted, the close drops the input held behind it; blocking calls fail at once
// until it has run.
void CloseAfterWait(TForm* form);

// Whether `o` or one of its parents is marked as ending waits (the widget of a control with
// EndsWait set).
bool EndsWait(const QObject* o);
extern const char* const kEndsWaitProperty;

}  // namespace vcl
