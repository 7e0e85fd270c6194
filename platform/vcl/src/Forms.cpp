// The forms: a top-level window each, its border, icons and place on the screen as the window
// manager is told them, and closing through the form.
#include "vcl/Forms.h"

#include <QCloseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Accessibility.h"
#include "rtl/BlockingCall.h"
#include "rtl/SysUtils.h"
#include "QtText.h"
#include "Waits.h"
#include "X11.h"

namespace {

using vcl::FromQ;
using vcl::ToQ;

bool FixedBorder(TFormBorderStyle s) {
    return s != TFormBorderStyle::bsSizeable && s != TFormBorderStyle::bsSizeToolWin;
}

// The Motif window-manager hints, which window managers on X read for the functions and the
// frame's parts they offer. Qt always offers resizing along with any function it names, so a
// fixed window would keep its resize handle (and with it maximising); the form writes the hints
// itself from its border style and border icons.
enum : std::uint32_t {
    kMwmHintsFunctions = 1u << 0,
    kMwmHintsDecorations = 1u << 1,
    kMwmFuncResize = 1u << 1,
    kMwmFuncMove = 1u << 2,
    kMwmFuncMinimize = 1u << 3,
    kMwmFuncMaximize = 1u << 4,
    kMwmFuncClose = 1u << 5,
    kMwmDecorBorder = 1u << 1,
    kMwmDecorResizeH = 1u << 2,
    kMwmDecorTitle = 1u << 3,
    kMwmDecorMenu = 1u << 4,
    kMwmDecorMinimize = 1u << 5,
    kMwmDecorMaximize = 1u << 6,
};

}  // namespace

using vcl::InternAtom;

// The form's top-level window: its close box asks the form.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : FForm(form) {
        // A main window is a frame to screen readers, named by its caption.
        vcl::SetAccessibleRole(this, QAccessible::Window);
    }

protected:
    bool event(QEvent* e) override {
        const bool handled = QWidget::event(e);
        // Qt writes its own hints when it makes the native window and when it maps it.
        if (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show) FForm->ApplyWindowManagerHints();
        return handled;
    }
    void closeEvent(QCloseEvent* e) override {
        // Asked while a handler waits (the title bar's close, the session's end): after it.
        if (rtl::InBlockingCall()) {
            vcl::CloseAfterWait(FForm);
            e->ignore();
            return;
        }
        if (FForm->FCloseAccepted || FForm->HandleCloseEvent()) {
            FForm->FCloseAccepted = false;
            e->accept();
        } else {
            e->ignore();
        }
    }

private:
    TForm* FForm;
};

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, new FormWidget(this), false, false) {
    FVisible = false;
    Widget()->setAttribute(Qt::WA_DeleteOnClose, false);
    SetBounds(0, 0, 320, 240);
    ApplyWindowFlags();
    Widget()->setWindowIcon(vcl::MainIcon());
    InitWidget();
}

TForm::~TForm() {
    // The controls refer to the form's widget and to each other: free them while both exist.
    DestroyComponents();
    if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::SetBorderStyle(TFormBorderStyle v) {
    FBorderStyle = v;
    ApplyWindowFlags();
    ApplyBounds();
}

void TForm::SetBorderIcons(TBorderIcons v) {
    FBorderIcons = v;
    ApplyWindowFlags();
}

void TForm::SetPosition(TPosition v) { FPosition = v; }

void TForm::SetClientWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TForm::SetClientHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

void TForm::SetBounds(int left, int top, int width, int height) { TControl::SetBounds(left, top, width, height); }

void TForm::ApplyBounds() {
    QWidget* w = Widget();
    if (!w) return;
    if (FixedBorder(FBorderStyle)) {
        w->setFixedSize(Width(), Height());
    } else {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // Resizing a top-level window sets its client area; moving it places its frame.
    FAligning = true;
    w->resize(Width(), Height());
    w->move(Left(), Top());
    FAligning = false;
    Realign();
}

void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    if (!w) return;
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
    switch (FBorderStyle) {
        case TFormBorderStyle::bsNone: f |= Qt::FramelessWindowHint; break;
        case TFormBorderStyle::bsDialog: f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint; break;
        case TFormBorderStyle::bsToolWindow:
        case TFormBorderStyle::bsSizeToolWin: f = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint; break;
        default: f |= Qt::WindowTitleHint; break;
    }
    if (FBorderIcons.Contains(TBorderIcon::biSystemMenu)) {
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // Minimise and maximise boxes belong to ordinary frames only, and only with the system menu.
        if (FBorderStyle == TFormBorderStyle::bsSingle || FBorderStyle == TFormBorderStyle::bsSizeable) {
            if (FBorderIcons.Contains(TBorderIcon::biMinimize)) f |= Qt::WindowMinimizeButtonHint;
            if (FBorderIcons.Contains(TBorderIcon::biMaximize)) f |= Qt::WindowMaximizeButtonHint;
        }
        if (FBorderStyle == TFormBorderStyle::bsDialog && FBorderIcons.Contains(TBorderIcon::biHelp))
            f |= Qt::WindowContextHelpButtonHint;
    }
    if (FixedBorder(FBorderStyle)) f |= Qt::MSWindowsFixedSizeDialogHint;
    const bool shown = w->isVisible();
    w->setWindowFlags(f);
    if (shown) w->show();
    ApplyWindowManagerHints();
}

void TForm::ApplyWindowManagerHints() {
    QWidget* w = Widget();
    if (!w || !w->testAttribute(Qt::WA_WState_Created)) return;
    xcb_connection_t* c = vcl::XConnection();
    if (!c) return;  // not on X
    std::uint32_t functions = kMwmFuncMove;
    std::uint32_t decorations = 0;
    if (FBorderStyle != TFormBorderStyle::bsNone) decorations |= kMwmDecorBorder | kMwmDecorTitle;
    if (!FixedBorder(FBorderStyle)) {
        functions |= kMwmFuncResize;
        decorations |= kMwmDecorResizeH;
    }
    const Qt::WindowFlags f = w->windowFlags();
    // The menu's button sits in the title bar: a window without one shows none.
    if ((f & Qt::WindowSystemMenuHint) && FBorderStyle != TFormBorderStyle::bsNone) decorations |= kMwmDecorMenu;
    if (f & Qt::WindowCloseButtonHint) functions |= kMwmFuncClose;
    if (f & Qt::WindowMinimizeButtonHint) {
        functions |= kMwmFuncMinimize;
        decorations |= kMwmDecorMinimize;
    }
    if (f & Qt::WindowMaximizeButtonHint) {
        functions |= kMwmFuncMaximize;
        decorations |= kMwmDecorMaximize;
    }
    // flags, functions, decorations, input mode, status
    const std::uint32_t hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, functions, decorations, 0, 0};
    const xcb_atom_t atom = InternAtom(c, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w->winId()), atom, atom, 32, 5, hints);
    xcb_flush(c);
}

namespace {

// The atom-valued or window-valued property `property` of `window`: its 32-bit items.
std::vector<std::uint32_t> Property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t max_items) {
    std::vector<std::uint32_t> items;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, max_items), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        items.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return items;
}

// The frame that the window manager puts around the top-level widget `w`, asked before it is
// first shown (_NET_REQUEST_FRAME_EXTENTS; the answer, _NET_FRAME_EXTENTS, waited for at most two
// seconds): left, right, top and bottom, in pixels. False when not on X, without a window manager
// that offers the request, or without an answer; the frame is then not known.
bool RequestFrameExtents(QWidget* w, int extents[4]) {
    xcb_connection_t* c = vcl::XConnection();
    if (!c || !w || !w->isWindow()) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // A window manager that follows the desktop's conventions names its check window on the root,
    // and the check window names itself; a name left by one that has gone names nothing.
    const xcb_atom_t check = vcl::InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> wm = Property32(c, root, check, XCB_ATOM_WINDOW, 1);
    if (wm.empty() || Property32(c, wm[0], check, XCB_ATOM_WINDOW, 1) != wm) return false;
    const xcb_atom_t request = vcl::InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t answer = vcl::InternAtom(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || answer == XCB_ATOM_NONE) return false;
    const std::vector<std::uint32_t> supported =
        Property32(c, root, vcl::InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(), request) == supported.end()) return false;

    const auto window = static_cast<xcb_window_t>(w->winId());
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = request;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        const std::vector<std::uint32_t> e = Property32(c, window, answer, XCB_ATOM_CARDINAL, 4);
        if (e.size() == 4) {
            for (int i = 0; i < 4; ++i) extents[i] = static_cast<int>(e[static_cast<std::size_t>(i)]);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

void TForm::PlaceOnScreen() {
    const bool center_main = FPosition == TPosition::poMainFormCenter || FPosition == TPosition::poOwnerFormCenter;
    TForm* main = Application ? Application->MainForm() : nullptr;
    QRect area;
    if (center_main && main && main != this && main->Widget() && main->Widget()->isVisible()) {
        area = main->Widget()->frameGeometry();
    } else if (FPosition == TPosition::poScreenCenter || FPosition == TPosition::poDesktopCenter || center_main) {
        if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    }
    if (area.isNull()) return;
    // The whole window is centred, frame included: before it is first shown, the frame the window
    // manager will give it is asked (its hints go first: the frame depends on them). Without a
    // window manager that tells, the window is centred as if it had no frame.
    QWidget* w = Widget();
    int fw = Width(), fh = Height();
    int extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (w->isVisible()) {
        fw = w->frameGeometry().width();
        fh = w->frameGeometry().height();
    } else {
        (void)w->winId();
        ApplyWindowManagerHints();
        if (RequestFrameExtents(w, extents)) {
            fw += extents[0] + extents[1];
            fh += extents[2] + extents[3];
        }
    }
    const int left = area.x() + (area.width() - fw) / 2, top = area.y() + (area.height() - fh) / 2;
    SetBounds(left, top, Width(), Height());
    // The place is the frame's: the window manager puts the frame's top-left corner there.
    if (QWindow* window = w->windowHandle(); window && !w->isVisible()) window->setFramePosition(QPoint(left, top));
}

void TForm::SetVisible(bool v) {
    FVisible = v;
    QWidget* w = Widget();
    if (!w) return;
    if (v) {
        const bool first = !FPlaced;
        FPlaced = true;
        if (first) PlaceOnScreen();
        w->show();
        // Shown, the window knows its frame: centre it again with the frame.
        if (first && w->frameGeometry().size() != w->size()) PlaceOnScreen();
    } else {
        w->hide();
    }
}

void TForm::Show() {
    SetVisible(true);
    if (QWidget* w = Widget()) {
        w->raise();
        w->activateWindow();
    }
}

void TForm::Close() {
    // Asked while a handler waits: the wait is abandoned and the form closes right after it.
    if (rtl::InBlockingCall()) {
        vcl::CloseAfterWait(this);
        return;
    }
    QWidget* w = Widget();
    if (!HandleCloseEvent()) return;
    if (w && w->isVisible()) {
        FCloseAccepted = true;
        w->close();
        FCloseAccepted = false;
    }
}

bool TForm::CloseQuery() {
    bool can_close = true;
    if (!OnCloseQuery) return true;
    if (!vcl::Dispatch(this, [&] { OnCloseQuery(this, can_close); })) return false;
    return can_close;
}

bool TForm::HandleCloseEvent() {
    if (!CloseQuery()) return false;
    TCloseAction action = TCloseAction::caHide;
    if (OnClose && !vcl::Dispatch(this, [&] { OnClose(this, action); })) return false;
    if (action == TCloseAction::caNone) return false;
    if (action == TCloseAction::caMinimize) {
        if (QWidget* w = Widget()) w->showMinimized();
        return false;
    }
    FVisible = false;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == TCloseAction::caFree) {
        // Freed once the event that closed it is over, if nothing has freed it by then.
        QPointer<QWidget> alive(Widget());
        TForm* self = this;
        QTimer::singleShot(0, qApp, [alive, self] {
            if (alive) delete self;
        });
    }
    return true;
}

void TForm::AfterConstruction() {
    if (FCreated) return;
    FCreated = true;
    if (OnCreate) vcl::Dispatch(this, [this] { OnCreate(this); });
}

void TForm::ApplyCaption() {
    if (QWidget* w = Widget()) w->setWindowTitle(ToQ(Caption()));
}

void TForm::ApplyColor() { TControl::ApplyColor(); }

namespace vcl {

bool SaveControlPicture(TControl* control, const String& file_name) {
    if (!control || !control->Widget()) return false;
    return control->Widget()->grab().save(ToQ(file_name), "PNG");
}

}  // namespace vcl
