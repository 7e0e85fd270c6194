// The application object, the standard error box and the report of an exception that reached
// the event loop.
#include "vcl/Forms.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>
#include <functional>

#include "rtl/ComObj.h"
#include "rtl/SysUtils.h"
#include "QtText.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

using vcl::FromQ;
using vcl::ToQ;

// The hook lives in a function-local static, so it is built on first use whatever the order of
// static initialisation, and the reference lets the setter replace it.
std::function<void(QMessageBox&)>& ErrorBoxHook() {
    static std::function<void(QMessageBox&)> hook;
    return hook;
}

}  // namespace

// ---- The standard error box ----

namespace vcl {

std::unique_ptr<QMessageBox> CreateErrorBox(const String& message) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, ToQ(Application ? Application->Title() : String()),
                                             ToQ(message), QMessageBox::Ok);
    // Without this Qt guesses the format, and a message containing something like tags could be
    // drawn as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void SetErrorBoxHookForTesting(std::function<void(QMessageBox&)> hook) { ErrorBoxHook() = std::move(hook); }

}  // namespace vcl

// ---- TApplication ----

TApplication::TApplication() : TComponent(nullptr) {}

// Frees the owned forms while this class's members still exist; they are gone once the body has
// ended.
TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Initialize() {
    if (FComInitialized) return;
    // S_FALSE (the thread had COM already) is a success as well, and is undone like S_OK.
    FComInitialized = CoInitialize(nullptr) >= 0;
}

void TApplication::Run() {
    if (!FMainForm || FTerminated) return;
    FMainForm->Show();
    // Showing the form can run handlers that call Terminate. A quit() before exec() has no effect,
    // so the loop would start and not end by it.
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
    // "PostDelta.v2.exe" is cut at its first dot to "PostDelta" and becomes "Postdelta". Names of
    // at most one character return early, which also keeps substr(1) from throwing on an empty
    // name.
    String name = ExtractFileName(rtl::ProgramFilePath());
    if (auto dot = name.find(u'.'); dot != String::npos) name.resize(dot);
    if (name.size() <= 1) return name;
    return name.substr(0, 1) + FromQ(ToQ(name.substr(1)).toLower());
}

void TApplication::HandleException(TObject* Sender) noexcept {
    std::exception_ptr current = std::current_exception();
    if (!current) return;
    // The inner try sorts the exception by type through a rethrow. The outer one catches what
    // OnException or the error box throws, which would otherwise leave a noexcept function and end
    // the program.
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
    // With a hook set no modal loop runs, and the box is destroyed on return, so the hook must not
    // keep the reference.
    if (ErrorBoxHook()) ErrorBoxHook()(*box);
    else box->exec();
}

// Stops at the first refusal, so forms after it are not asked. Owned components that are not forms
// are passed over.
bool TApplication::QueryEndSession() {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* form = dynamic_cast<TForm*>(Components(i)); form && !form->CloseQuery()) return false;
    return true;
}
