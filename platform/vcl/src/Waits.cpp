#include "Waits.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>

#include "rtl/BlockingCall.h"
#include "vcl/Forms.h"

namespace vcl {

const char* const kEndsWaitProperty = "vclEndsWait";

namespace {

// One thing held: an event for its receiver, an action, or a close of a form.
struct THeld {
    std::unique_ptr<QEvent> event;
    QPointer<QObject> receiver;  // the event's; the action's or the close's guard
    std::function<void()> action;
    TForm* close = nullptr;
};

std::deque<THeld>& Held() {
    static std::deque<THeld> held;
    return held;
}

bool IsHeldInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::InputMethod: return true;
        default: return false;
    }
}

bool IsMouse(QEvent::Type t) {
    return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick ||
           t == QEvent::MouseMove;
}

// The top-level widget whose window is `window`, or nullptr.
QWidget* TopWidgetOf(QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

// The widget under a mouse event that went to the top-level window `window`.
QWidget* WidgetUnder(QWindow* window, const QMouseEvent* e) {
    QWidget* top = TopWidgetOf(window);
    if (!top) return nullptr;
    QWidget* child = top->childAt(e->position().toPoint());
    return child ? child : top;
}

// Whether `window` shows the modal dialog that is up now (one shown by code that a wait-ending
// control ran): its input is its own.
bool IsActiveModal(QWindow* window) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowHandle() == window;
}

// A copy of `e` to send later. A mouse or wheel event's point is shared with the device's own,
// which the next event changes (a held press would read as released): such events are made anew
// from what they say.
std::unique_ptr<QEvent> Copy(const QEvent* e) {
    std::unique_ptr<QEvent> copy;
    if (const auto* m = dynamic_cast<const QMouseEvent*>(e)) {
        copy = std::make_unique<QMouseEvent>(m->type(), m->position(), m->scenePosition(), m->globalPosition(),
                                             m->button(), m->buttons(), m->modifiers(), m->pointingDevice());
        static_cast<QMouseEvent*>(copy.get())->setTimestamp(m->timestamp());
    } else if (e->type() == QEvent::Wheel) {
        const auto* w = static_cast<const QWheelEvent*>(e);
        copy = std::make_unique<QWheelEvent>(w->position(), w->globalPosition(), w->pixelDelta(), w->angleDelta(),
                                             w->buttons(), w->modifiers(), w->phase(), w->inverted(), w->source(),
                                             w->pointingDevice());
        static_cast<QWheelEvent*>(copy.get())->setTimestamp(w->timestamp());
    } else {
        copy.reset(e->clone());
    }
    return copy;
}

class TInputFilter final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* e) override {
        const QEvent::Type t = e->type();
        if (t == QEvent::Shortcut) {
            // Tried before the key reaches any window, and sent as it stands.
            if (EndsWait(receiver)) return false;
            Keep(receiver, e);
            return true;
        }
        if (!IsHeldInput(t) || !e->spontaneous() || !receiver->isWindowType()) return false;
        auto* window = static_cast<QWindow*>(receiver);
        if (IsActiveModal(window)) return false;
        if (IsMouse(t)) {
            const auto* mouse = static_cast<const QMouseEvent*>(e);
            // A press on a control that ends waits passes, with everything the pointer does until
            // its buttons are up again.
            if (FPassing == window || (t == QEvent::MouseButtonPress && EndsWait(WidgetUnder(window, mouse)))) {
                FPassing = mouse->buttons() == Qt::NoButton ? nullptr : window;
                return false;
            }
            // Moves in a row to one window: the last one says where the pointer went.
            std::deque<THeld>& held = Held();
            if (t == QEvent::MouseMove && !held.empty() && held.back().event &&
                held.back().event->type() == QEvent::MouseMove && held.back().receiver == receiver &&
                static_cast<const QMouseEvent*>(held.back().event.get())->buttons() == mouse->buttons()) {
                held.back().event = Copy(e);
                return true;
            }
        }
        Keep(receiver, e);
        return true;
    }

private:
    static void Keep(QObject* receiver, const QEvent* e) {
        THeld h;
        h.event = Copy(e);
        h.receiver = receiver;
        Held().push_back(std::move(h));
    }

    QPointer<QWindow> FPassing;
};

// The control that took the last press delivered, which takes the pointer's events until the
// buttons are up again.
QPointer<QWidget> g_pressed;

// A held mouse or wheel event that went to the top-level window `window`, sent to the control
// that the window would give it to now: the one under the pointer, or the one that took the
// press; in its own coordinates.
void DeliverPointer(QWindow* window, QEvent* e) {
    QWidget* top = TopWidgetOf(window);
    if (!top) return;
    const auto* p = static_cast<const QSinglePointEvent*>(e);
    const QPoint at = p->position().toPoint();
    QWidget* target = top->childAt(at);
    if (!target) target = top;
    if (e->type() == QEvent::MouseButtonRelease || (e->type() == QEvent::MouseMove && p->buttons() != Qt::NoButton))
        if (g_pressed) target = g_pressed;
    const QPointF local = target->mapFrom(top, p->position());
    if (e->type() == QEvent::Wheel) {
        const auto* w = static_cast<const QWheelEvent*>(e);
        QWheelEvent sent(local, w->globalPosition(), w->pixelDelta(), w->angleDelta(), w->buttons(), w->modifiers(),
                         w->phase(), w->inverted(), w->source(), w->pointingDevice());
        QCoreApplication::sendEvent(target, &sent);
        return;
    }
    const auto* m = static_cast<const QMouseEvent*>(e);
    if (e->type() == QEvent::MouseButtonPress) g_pressed = target;
    QMouseEvent sent(m->type(), local, m->scenePosition(), m->globalPosition(), m->button(), m->buttons(),
                     m->modifiers(), m->pointingDevice());
    sent.setTimestamp(m->timestamp());
    QPointer<QWidget> alive(target);
    QCoreApplication::sendEvent(target, &sent);
    if (m->buttons() == Qt::NoButton) g_pressed = nullptr;
    // The window asks for the context menu on a right press, as it does for one that comes live.
    if (alive && m->type() == QEvent::MouseButtonPress && m->button() == Qt::RightButton) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, local.toPoint(), m->globalPosition().toPoint(),
                               m->modifiers());
        QCoreApplication::sendEvent(alive, &menu);
    }
}

TInputFilter* g_filter = nullptr;

// Delivers what was held, in order, once no wait is in progress; a handler that a delivered item
// runs may wait again, and the rest follows the end of that wait.
void DeliverHeld() {
    std::deque<THeld>& held = Held();
    while (!held.empty() && !rtl::InBlockingCall()) {
        THeld h = std::move(held.front());
        held.pop_front();
        if (h.close) {
            bool accepted = true;
            if (h.receiver) {
                QPointer<QObject> widget = h.receiver;
                h.close->Close();
                accepted = !widget || !static_cast<QWidget*>(widget.data())->isVisible();
            }
            if (accepted) held.clear();
            // Blocking calls fail at once for as long as a close asked is still to run.
            if (std::none_of(held.begin(), held.end(), [](const THeld& other) { return other.close != nullptr; }))
                rtl::ResumeBlockingCalls();
            continue;
        }
        if (!h.receiver) continue;
        if (h.action) {
            h.action();
        } else if ((IsMouse(h.event->type()) || h.event->type() == QEvent::Wheel) && h.receiver->isWindowType()) {
            DeliverPointer(static_cast<QWindow*>(h.receiver.data()), h.event.get());
        } else {
            // To the window as it stands now, which passes it on to the control under the pointer
            // or with the focus as the window system's own event.
            QCoreApplication::instance()->notify(h.receiver, h.event.get());
        }
    }
}

void DeliverHeldLater() {
    if (Held().empty()) return;
    QTimer::singleShot(0, qApp, [] { DeliverHeld(); });
}

}  // namespace

// A blocking call made inside another runs right there (rtl/BlockingCall.h), so the pump, and
// with it a THeldInput, never nests.
THeldInput::THeldInput() {
    g_filter = new TInputFilter();
    qApp->installEventFilter(g_filter);
}

THeldInput::~THeldInput() {
    qApp->removeEventFilter(g_filter);
    delete g_filter;
    g_filter = nullptr;
    DeliverHeldLater();
}

void HoldAction(QObject* guard, std::function<void()> action) {
    THeld h;
    h.receiver = guard;
    h.action = std::move(action);
    Held().push_back(std::move(h));
}

void CloseAfterWait(TForm* form) {
    for (const THeld& h : Held())
        if (h.close == form) return;  // asked already
    THeld h;
    h.receiver = form->Widget();
    h.close = form;
    Held().push_back(std::move(h));
    rtl::AbandonBlockingCalls();
}

bool EndsWait(const QObject* o) {
    for (; o; o = o->parent())
        if (o->property(kEndsWaitProperty).toBool()) return true;
    return false;
}

}  // namespace vcl
