// Forms, the application object, the screen's cursor, the standard error box, and the
// toolkit's start and end (TToolkit).
//
// A program's main.cpp:
//
//     int main(int argc, char** argv) {
//         vcl::TToolkit toolkit(argc, argv);   // fonts, Qt, Application and Screen
//         Application->Initialize();           // COM for the main thread
//         Application->SetMainFormOnTaskBar(true);
//         Application->CreateForm(Form1);      // TForm1* Form1: layout, then OnCreate
//         Application->Run();                  // until the main form has closed
//         return 0;                            // ~TToolkit: forms freed, COM uninitialised
//     }
//
// A form class derives from TForm, builds its controls in its constructor (owner and parent
// the form) and binds its handlers there: OnCreate = [this](TObject* s) { FormCreate(s); }.
#pragma once

#include <memory>
#include <string>

#include "vcl/Controls.h"

class QApplication;
class QMessageBox;
class QIcon;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum class TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A top-level window. Width and Height are those of the client area (the desktop draws the
// frame around it); Left and Top place the frame's top-left corner on the screen.
// OnCreate runs once the form is completely built: through TApplication::CreateForm or
// NewForm, never from a constructor. Defaults: 320 x 240, border bsSizeable with every border
// icon, position poDesigned, colour clBtnFace, font "Tahoma" -11, hidden.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons v);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v);
    // Layouts are in pixels and never scaled; the property is kept for what the layout says.
    bool Scaled() const { return FScaled; }
    void SetScaled(bool v) { FScaled = v; }

    int ClientWidth() const override { return Width(); }
    int ClientHeight() const override { return Height(); }
    void SetClientWidth(int v) override;
    void SetClientHeight(int v) override;
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool v) override;

    void Show();
    void Hide() { SetVisible(false); }
    // Asks the form to close, as the title bar's close box does: runs CloseQuery, then OnClose;
    // closing the main form ends the application's message loop.
    void Close();
    // Runs OnCloseQuery through the dispatcher; false when it said no or raised.
    virtual bool CloseQuery();

    // Runs OnCreate (once); an error goes to Application->HandleException and the form stays.
    void AfterConstruction();

    TNotifyEvent OnCreate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;

protected:
    void ApplyCaption() override;
    void ApplyColor() override;

private:
    friend class FormWidget;
    void ApplyWindowFlags();
    // The window manager is told what the window can do: moving always; resizing only with a
    // sizeable border; closing, minimising and maximising by the border icons.
    void ApplyWindowManagerHints();
    void PlaceOnScreen();
    bool HandleCloseEvent();  // true when the window may close
    void ApplyBounds() override;

    TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
    TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
    TPosition FPosition = TPosition::poDesigned;
    bool FScaled = true;
    bool FCreated = false;
    bool FPlaced = false;
    bool FCloseAccepted = false;  // Close() has run the query; the window event only closes
};

namespace vcl {

// Builds a form of class T and runs its OnCreate.
template <class T>
T* NewForm(TComponent* AOwner) {
    T* form = new T(AOwner);
    form->AfterConstruction();
    return form;
}

// The standard error box for `message`: error icon, one OK button, caption Application->Title.
std::unique_ptr<QMessageBox> CreateErrorBox(const String& message);

// Makes every standard error box go to `hook` instead of being shown modally (tests read its
// caption, icon, text and buttons there); an empty function shows them again.
void SetErrorBoxHookForTesting(std::function<void(QMessageBox& box)> hook);

// Saves a picture of the control as it is drawn now (the form's client area for a form) as a
// PNG file; false when it could not be written.
bool SaveControlPicture(TControl* control, const String& file_name);

}  // namespace vcl

using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

// The application object: COM, the forms it owns, the message loop, its title and the
// standard handling of errors that escape event handlers.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Initialises COM for the main thread (plain CoInitialize); a failure is not reported and
    // COM is uninitialised at the end only when this call succeeded (S_OK, or S_FALSE where the
    // thread had it already).
    void Initialize();
    // Every top-level window has a task-bar entry of its own on this desktop; the property is kept.
    bool MainFormOnTaskBar() const { return FMainFormOnTaskBar; }
    void SetMainFormOnTaskBar(bool v) { FMainFormOnTaskBar = v; }

    // Creates a form owned by the application and runs its OnCreate; the first form created
    // becomes the main form.
    template <class T>
    void CreateForm(T*& Reference) {
        T* form = new T(this);
        Reference = form;
        form->AfterConstruction();
        if (!FMainForm) FMainForm = form;
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and runs the message loop until the main form has closed (or
    // Terminate was called).
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ProcessMessages();

    // The executable's file name up to its first ".", every letter after the first in lower
    // case ("PostDelta" gives "Postdelta"), unless set.
    String Title() const;
    void SetTitle(const String& v) { FTitle = v; }

    // Call from inside a catch block: the exception goes to OnException when set, else to
    // ShowException. Errors that are not the toolkit's are reported by their text. Never throws.
    void HandleException(TObject* Sender) noexcept;
    // The standard error box with the message, shown modally.
    void ShowException(const Exception& E);
    TExceptionEvent OnException;

    // The desktop session is ending: every form is asked CloseQuery; false when one says no.
    bool QueryEndSession();

    bool ComInitialized() const { return FComInitialized; }

private:
    friend class TForm;
    TForm* FMainForm = nullptr;
    bool FMainFormOnTaskBar = false;
    bool FTerminated = false;
    bool FComInitialized = false;
    bool FRunning = false;
    String FTitle;
};

// The screen: the application-wide cursor.
class TScreen : public TComponent {
public:
    TScreen() : TComponent(nullptr) {}
    ~TScreen() override;
    // crDefault lets every control show its own cursor; any other value is shown over all
    // windows of the application (crSQLWait: an hourglass marked "SQL"). The window system has
    // the change when SetCursor returns, so it shows also while the caller blocks.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v);

private:
    TCursor FCursor = crDefault;
    bool FOverride = false;
};

extern TApplication* Application;
extern TScreen* Screen;

namespace vcl {

// The toolkit's start and end, for the life of the object (the program's first statement):
// one pixel is one pixel (Qt's scaling off), the font substitutions are registered before any
// widget exists, Qt's plugins are looked for in Qt's own plugin folder only (never in the
// program's folder), the QApplication, Application and Screen are made. At the end the forms are
// freed, COM is uninitialised if Initialize succeeded, and Qt is shut down.
// The programs read no command line: Qt is given one that holds the program's name (argv[0])
// alone, so that no argument, Qt's own options (-reverse, -style, ...) included, changes
// anything. argc and argv are left as they are.
class TToolkit {
public:
    TToolkit(int& argc, char** argv);
    ~TToolkit();
    TToolkit(const TToolkit&) = delete;
    TToolkit& operator=(const TToolkit&) = delete;

private:
    class TPump;
    std::unique_ptr<TPump> FPump;
    std::string FProgramName;
    int FArgc = 1;
    char* FArgv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> FApp;
};

// The font substitutions (also made by TToolkit): "ＭＳ Ｐゴシック"/"MS PGothic" to IPAPGothic
// then Noto Sans CJK JP, "ＭＳ ゴシック"/"MS Gothic" to IPAGothic then Noto Sans CJK JP,
// "Tahoma" to DejaVu Sans.
void RegisterFontSubstitutions();

// The program's icon: the resource ":/MAINICON.png" that the program carries, if any.
QIcon MainIcon();

}  // namespace vcl
