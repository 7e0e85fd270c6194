#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "Accessibility.h"
#include "rtl/BlockingCall.h"
#include "rtl/ComObj.h"
#include "rtl/SysUtils.h"
#include "QtText.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

using vcl::FromQ;
using vcl::ToQ;

std::function<void(QMessageBox&)>& ErrorBoxHook() {
    static std::function<void(QMessageBox&)> hook;
    return hook;
}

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

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

}  // namespace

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
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;  // not on X
    std::uint32_t functions = kMwmFuncMove;
    std::uint32_t decorations = 0;
    if (FBorderStyle != TFormBorderStyle::bsNone) decorations |= kMwmDecorBorder | kMwmDecorTitle;
    if (!FixedBorder(FBorderStyle)) {
        functions |= kMwmFuncResize;
        decorations |= kMwmDecorResizeH;
    }
    const Qt::WindowFlags f = w->windowFlags();
    if (f & Qt::WindowSystemMenuHint) decorations |= kMwmDecorMenu;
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
    // The whole window is centred, frame included, as far as the frame is known yet.
    const QRect frame = Widget()->frameGeometry();
    const int fw = Widget()->isVisible() ? frame.width() : Width();
    const int fh = Widget()->isVisible() ? frame.height() : Height();
    SetBounds(area.x() + (area.width() - fw) / 2, area.y() + (area.height() - fh) / 2, Width(), Height());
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

// ---- The standard error box ----

namespace vcl {

std::unique_ptr<QMessageBox> CreateErrorBox(const String& message) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, ToQ(Application ? Application->Title() : String()),
                                             ToQ(message), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void SetErrorBoxHookForTesting(std::function<void(QMessageBox&)> hook) { ErrorBoxHook() = std::move(hook); }

bool SaveControlPicture(TControl* control, const String& file_name) {
    if (!control || !control->Widget()) return false;
    return control->Widget()->grab().save(ToQ(file_name), "PNG");
}

void RegisterFontSubstitutions() {
    const QStringList pgothic{QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")};
    const QStringList gothic{QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP")};
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"), pgothic);
    QFont::insertSubstitutions(QStringLiteral("MS PGothic"), pgothic);
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ ゴシック"), gothic);
    QFont::insertSubstitutions(QStringLiteral("MS Gothic"), gothic);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans")});
}

// Plugins come from Qt's own plugin folder only. The program's folder, which Qt would search too,
// is where the programs' downloads land, and a plugin placed there would run inside them.
void KeepPluginsToTheSystemFolder() {
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

QIcon MainIcon() {
    const QString path = QStringLiteral(":/MAINICON.png");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace vcl

// ---- TApplication ----

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
    DestroyComponents();
}

void TApplication::Initialize() {
    if (FComInitialized) return;
    // S_FALSE (the thread had COM already) is a success as well, and is undone like S_OK.
    FComInitialized = CoInitialize(nullptr) >= 0;
}

void TApplication::Run() {
    if (!FMainForm || FTerminated) return;
    FMainForm->Show();
    if (FTerminated) return;
    FRunning = true;
    QApplication::exec();
    FRunning = false;
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::quit();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

String TApplication::Title() const {
    if (!FTitle.empty()) return FTitle;
    String name = ExtractFileName(rtl::ProgramFilePath());
    if (auto dot = name.find(u'.'); dot != String::npos) name.resize(dot);
    if (name.size() <= 1) return name;
    return name.substr(0, 1) + FromQ(ToQ(name.substr(1)).toLower());
}

void TApplication::HandleException(TObject* Sender) noexcept {
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        try {
            std::rethrow_exception(current);
        } catch (const Exception& e) {
            if (OnException) OnException(Sender, e);
            else ShowException(e);
        } catch (const std::exception& e) {
            const Exception wrapped(rtl::FromUtf8(e.what()));
            if (OnException) OnException(Sender, wrapped);
            else ShowException(wrapped);
        } catch (...) {
            const Exception wrapped(u"不明な例外が発生しました。");
            if (OnException) OnException(Sender, wrapped);
            else ShowException(wrapped);
        }
    } catch (...) {
        // The report itself failed; there is nobody left to tell.
    }
}

void TApplication::ShowException(const Exception& E) {
    auto box = vcl::CreateErrorBox(E.Message());
    if (ErrorBoxHook()) ErrorBoxHook()(*box);
    else box->exec();
}

bool TApplication::QueryEndSession() {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TForm*>(Components(i)); form && !form->CloseQuery()) return false;
    return true;
}

// ---- TToolkit ----

namespace vcl {

namespace {

// Qt keeps the X input it put off aside and hands it out only when the next X event arrives,
// which may take long once the user has stopped moving. Once the handler that waited is over
// (the event loop is back), a change of a property of our own window brings one.
void ResumeUserInputLater() {
    QTimer::singleShot(0, qApp, [] {
        // Inside another blocking call again: the end of that one asks anew.
        if (rtl::InBlockingCall()) return;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c) return;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->handle()) continue;
            const xcb_atom_t atom = InternAtom(c, "_VCL_INPUT_RESUMED");
            if (atom == XCB_ATOM_NONE) return;
            xcb_change_property(c, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window->winId()), atom,
                                XCB_ATOM_CARDINAL, 32, 0, nullptr);
            xcb_flush(c);
            return;
        }
    });
}

}  // namespace

// While a handler waits for a blocking call, the windows repaint and answer the window manager
// (its ping) and the accessibility interface; the user's clicks, keys and close requests stay
// queued until the handler has returned, so nothing the user does starts anything meanwhile.
class TToolkit::TPump final : public rtl::TBlockingCallPump {
public:
    void PumpUntil(const std::atomic<bool>& finished) override {
        while (!finished.load(std::memory_order_acquire))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        // Clicks that reached the controls other than as user input (through the accessibility
        // interface) meanwhile run once the handler is over.
        vcl::RunDeferredClicksLater();
        ResumeUserInputLater();
    }
    // Any posted event ends processEvents' wait.
    void Wake() override { QCoreApplication::postEvent(&FWaker, new QEvent(QEvent::User)); }

private:
    QObject FWaker;
};

TToolkit::TToolkit(int& argc, char** argv) : FProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "") {
    // Layouts are in pixels: no scaling by the screen's resolution.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    RegisterFontSubstitutions();
    FArgv[0] = FProgramName.data();
    KeepPluginsToTheSystemFolder();
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
    InstallAccessibility();
    // Creating the application adds the program's folder to the list again. Until here only
    // plugins asked for by name were loaded (the platform and its helpers), and by name the
    // system folder, first in the list, wins; the search for an image format by content, which
    // loads every image plugin it finds, comes later.
    KeepPluginsToTheSystemFolder();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(TFont().ToQFont());
    QApplication::setWindowIcon(MainIcon());
    Application = new TApplication();
    Screen = new TScreen();
    FPump = std::make_unique<TPump>();
    rtl::SetBlockingCallPump(FPump.get());
    QObject::connect(FApp.get(), &QGuiApplication::commitDataRequest, FApp.get(), [](QSessionManager& manager) {
        if (Application && !Application->QueryEndSession()) manager.cancel();
    });
}

TToolkit::~TToolkit() {
    rtl::SetBlockingCallPump(nullptr);
    FPump.reset();
    delete Screen;
    Screen = nullptr;
    const bool com = Application && Application->ComInitialized();
    delete Application;
    Application = nullptr;
    if (com) CoUninitialize();
    FApp.reset();
}

}  // namespace vcl
