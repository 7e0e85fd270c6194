// The toolkit's start and end in a program: Qt's application, its plugins, fonts and icon, and
// the pump that keeps the windows answering while a handler waits for a blocking call.
#include "vcl/Forms.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QSessionManager>

#include "Accessibility.h"
#include "rtl/BlockingCall.h"
#include "rtl/ComObj.h"
#include "Waits.h"

namespace vcl {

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
static void KeepPluginsToTheSystemFolder() {
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

QIcon MainIcon() {
    const QString path = QStringLiteral(":/MAINICON.png");
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace vcl

// ---- TToolkit ----

namespace vcl {

// While a handler waits for a blocking call, the windows repaint and answer the window manager
// (its ping) and the accessibility interface; the user's clicks and keys are held and delivered
// after the handler has returned, so nothing the user does starts anything meanwhile. A close
// asked meanwhile abandons the call (Waits.h).
class TToolkit::TPump final : public rtl::TBlockingCallPump {
public:
    void PumpUntil(const std::atomic<bool>& finished) override {
        const vcl::THeldInput held;
        while (!finished.load(std::memory_order_acquire))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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
        if (!Application) return;
        // The session ends while a handler waits: the main form closes right after it, as when
        // the user closes it meanwhile; the close query must not run under the waiting handler.
        if (rtl::InBlockingCall()) {
            if (TForm* main = Application->MainForm()) main->Close();
            return;
        }
        if (!Application->QueryEndSession()) manager.cancel();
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
