// The application object: its title, the one dispatcher and the standard error handling, the
// error box, the screen's cursor, closing, the end of the desktop session, and handlers that wait
// for a blocking call.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "rtl/BlockingCall.h"
#include "rtl/ComObj.h"
#include "rtl/SysUtils.h"
#include "vcl/Buttons.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "test_hooks.h"

namespace {

// Each case gets an application object of its own: the main form, Terminated and OnException
// are per application.
class ApplicationTest : public testing::Test {
protected:
    // A handler set by one case captures that case's fixture, so it must not outlive it. Replacing
    // the application before and after each case gives every case empty handlers and no main form.
    void SetUp() override { Fresh(); }
    void TearDown() override {
        // Fresh() leaves Screen alone, so the cursor has to be put back separately.
        Fresh();
        Screen->SetCursor(crDefault);
    }
    // Forms made with the application as owner are not deleted by the cases themselves. Pointers
    // to them must not be used after this call, and the handlers set on the old application are
    // gone too.
    static void Fresh() {
        delete Application;
        Application = new TApplication();
    }
    // Records what reaches OnException.
    std::vector<String> CaptureExceptions() {
        // The handler belongs to the application that exists at this moment, so a case that calls
        // Fresh() has to call this again afterwards. Results are read from caught.
        Application->OnException = [this](TObject*, const Exception& E) { caught.push_back(E.Message()); };
        return {};
    }
    // Grows with each report and is not emptied by Fresh(); a case that checks several triggers
    // clears it between them.
    std::vector<String> caught;
};

// Only the last part of the path counts: "/opt/app/my.tool.bin" gives "my.tool.bin", cut at the
// first dot to "my". From "HttpGrab.exe" the H stays and the rest is lowered, giving "Httpgrab". A
// small first letter is not raised, so "hTTPGRAB" becomes "httpgrab".
TEST_F(ApplicationTest, TitleIsTheProgramNameUpToItsFirstDotWithTheRestInLowerCase) {
    struct Case {
        const char* name;
        String program;
        String title;
    } cases[] = {
        {.name = "mixed case", .program = u"/opt/app/PostDelta", .title = u"Postdelta"},
        {.name = "extension cut", .program = u"/opt/app/HttpGrab.exe", .title = u"Httpgrab"},
        {.name = "first dot ends it", .program = u"/opt/app/my.tool.bin", .title = u"my"},
        {.name = "first letter kept as it is", .program = u"/opt/app/hTTPGRAB", .title = u"httpgrab"},
        {.name = "all capitals", .program = u"/opt/app/UNLHA", .title = u"Unlha"},
    };
    for (const auto& c : cases) {
        // One application serves all five paths, so Title() has to work the name out again on each
        // call; a title kept from the first pass would fail the second.
        testkit::Hook program(rtl::SetProgramFilePathForTesting, c.program);
        EXPECT_EQ(Application->Title(), c.title) << c.name;
    }
    // Comes after the table because a title that has been set takes precedence over the program's
    // name.
    Application->SetTitle(u"Set by the program");
    EXPECT_EQ(Application->Title(), u"Set by the program");
}

// A form with a push button and a speed button, for handlers that Qt triggers.
class ClickForm : public TForm {
public:
    // Both buttons get the form as owner and as parent. Tests fire them through the Qt widget that
    // Button() returns, so a click takes the same way through Qt's signals as a user's.
    explicit ClickForm(TComponent* AOwner) : TForm(AOwner) {
        Push = new TButton(this);
        Push->SetParent(this);
        Speed = new TSpeedButton(this);
        Speed->SetParent(this);
        Speed->SetTop(40);
    }
    TButton* Push;
    TSpeedButton* Speed;
};

// Qt does not support exceptions thrown through its signal and event code, so each handler call
// has to catch them first. Four outcomes over two kinds of button make eight triggers, and each
// throwing one must be reported exactly once.
TEST_F(ApplicationTest, NoExceptionOfAHandlerReachesQt) {
    struct Case {
        const char* name;
        // Throws, or returns, inside the button's OnClick.
        std::function<void()> raise;
        String message;  // empty: nothing reaches OnException
    } cases[] = {
        {.name = "toolkit error",
         .raise = [] { throw EFCreateError(u"ファイル \"/x/y\" を作成できません。"); },
         .message = u"ファイル \"/x/y\" を作成できません。"},
        {.name = "standard library error",
         .raise = [] { throw std::runtime_error("bad thing"); },
         .message = u"bad thing"},
        {.name = "anything else", .raise = [] { throw 42; }, .message = u"不明な例外が発生しました。"},
        {.name = "handler that returns", .raise = [] {}, .message = u""},
    };
    // Has to be in place before the first click: without OnException an error goes to the standard
    // error box instead.
    CaptureExceptions();
    auto* form = new ClickForm(Application);
    struct Path {
        const char* name;
        std::function<void()> trigger;
    } paths[] = {
        {"push button click", [form] { form->Push->Button()->click(); }},
        {"speed button click", [form] { form->Speed->Button()->click(); }},
    };
    for (const auto& c : cases) {
        // The same form serves every case, so both handlers are replaced on each pass to raise the
        // current case's error.
        form->Push->OnClick = [&](TObject*) { c.raise(); };
        form->Speed->OnClick = [&](TObject*) { c.raise(); };
        for (const auto& p : paths) {
            // Reports pile up in caught, so it is emptied before each trigger to make the count of
            // one belong to this click.
            caught.clear();
            p.trigger();
            if (c.message.empty()) {
                EXPECT_TRUE(caught.empty()) << c.name << " / " << p.name;
            } else {
                // Stops the test on a wrong count, since the next line reads the first element.
                ASSERT_EQ(caught.size(), 1u) << c.name << " / " << p.name;
                EXPECT_EQ(caught[0], c.message) << c.name << " / " << p.name;
            }
        }
    }
}

// OnCreate is assigned in the constructor, so it is there by the time CreateForm has built the
// object and fires it. The step is recorded before the throw, which lets a run be counted although
// it fails.
class FailingCreateForm : public TForm {
public:
    explicit FailingCreateForm(TComponent* AOwner) : TForm(AOwner) {
        OnCreate = [this](TObject*) {
            Steps.push_back(1);
            throw Exception(u"作成に失敗しました");
        };
    }
    std::vector<int> Steps;
};

// A failing OnCreate does not undo the creation: the caller's pointer is filled in, the form is
// the main form, and the error arrives at OnException once.
TEST_F(ApplicationTest, AnErrorOutOfOnCreateIsReportedAndTheFormStillOpens) {
    CaptureExceptions();
    FailingCreateForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Application->MainForm(), form);
    EXPECT_EQ(form->Steps, std::vector<int>{1});
    EXPECT_EQ(caught, std::vector<String>{u"作成に失敗しました"});
    form->Show();
    EXPECT_TRUE(form->Widget()->isVisible());
    form->AfterConstruction();  // OnCreate runs once only
    EXPECT_EQ(form->Steps.size(), 1u);
}

// OnException is left unset here, which is what sends the handler's error to the box. The message
// must arrive unchanged, and the title is derived from the program path, "HttpGrab" giving
// "Httpgrab".
TEST_F(ApplicationTest, TheStandardErrorBoxShowsTheMessageUnderTheTitle) {
    testkit::Hook program(rtl::SetProgramFilePathForTesting, u"/opt/app/HttpGrab");
    // The checks on the box sit inside the hook and would pass silently if it were never called,
    // so the calls are counted as well.
    int boxes = 0;
    testkit::Hook error_box(vcl::SetErrorBoxHookForTesting, [&](QMessageBox& box) {
        ++boxes;
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Httpgrab"));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box.text(), QString::fromUtf8("ファイル \"/x/URLText.Txt\" を作成できません。Permission denied"));
    });
    auto* form = new ClickForm(Application);
    form->Push->OnClick = [](TObject*) {
        throw Exception(u"ファイル \"/x/URLText.Txt\" を作成できません。Permission denied");
    };
    form->Push->Button()->click();
    EXPECT_EQ(boxes, 1);
}

// Closing goes ahead only when the query returns normally with CanClose still true. A query that
// throws counts as a refusal: the form stays visible and the application is not terminated.
TEST_F(ApplicationTest, CloseAsksTheCloseQueryAndClosingTheMainFormEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void(bool&)> query;
        bool closes;
    } cases[] = {
        {.name = "query leaves CanClose alone", .query = [](bool&) {}, .closes = true},
        {.name = "query says no", .query = [](bool& can) { can = false; }, .closes = false},
        {.name = "query raises", .query = [](bool&) { throw Exception(u"no"); }, .closes = false},
    };
    for (const auto& c : cases) {
        // Terminated and the main form stay with an application once set, so each case needs a new
        // one; otherwise the first case's close would decide the later results.
        Fresh();
        // Follows Fresh(), which has just dropped the previous handler. The case whose query
        // raises needs it, or its error would open the error box.
        CaptureExceptions();
        TForm* form = nullptr;
        Application->CreateForm(form);
        int asked = 0;
        form->OnCloseQuery = [&](TObject*, bool& can) {
            ++asked;
            // CanClose comes in as true, so a query that does nothing agrees to the close.
            EXPECT_TRUE(can) << c.name;
            c.query(can);
        };
        form->Show();
        form->Close();
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(Application->Terminated(), c.closes) << c.name;
        EXPECT_EQ(form->Widget()->isVisible(), !c.closes) << c.name;
    }
}

TEST_F(ApplicationTest, RunReturnsWhenTheMainFormHasClosed) {
    TForm* form = nullptr;
    Application->CreateForm(form);
    int asked = 0;
    form->OnCloseQuery = [&](TObject*, bool&) { ++asked; };
    // A zero timer fires only when an event loop turns, so the close happens inside Run() and not
    // before it. With the widget as context object, the timer is dropped if the widget goes first.
    QTimer::singleShot(0, form->Widget(), [form] { form->Widget()->close(); });  // the title bar's close box
    Application->Run();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form->Widget()->isVisible());
}

// A single refusal decides the result: when answer is false, first leaves its own answer at true,
// second refuses, and QueryEndSession() returns false. In both rounds each form is asked exactly
// once, two queries in all.
TEST_F(ApplicationTest, TheEndOfTheDesktopSessionAsksEveryFormsCloseQuery) {
    for (bool answer : {true, false}) {
        Fresh();
        TForm* first = nullptr;
        TForm* second = nullptr;
        Application->CreateForm(first);
        Application->CreateForm(second);
        int asked = 0;
        first->OnCloseQuery = [&](TObject*, bool&) { ++asked; };
        second->OnCloseQuery = [&](TObject*, bool& can) {
            ++asked;
            can = answer;
        };
        EXPECT_EQ(Application->QueryEndSession(), answer);
        EXPECT_EQ(asked, 2);
    }
}

TEST_F(ApplicationTest, InitializeStartsComOnceForTheThread) {
    struct Case {
        const char* name;
        int earlier;  // initialisations the thread made before the application's
    } cases[] = {{"thread without COM", 0}, {"thread that has COM already", 1}};
    // The thread is joined in the statement that starts it, so the captured case outlives it and
    // the cases run one after the other.
    for (const auto& c : cases) {
        // A thread of its own, so that the count starts from nothing.
        std::thread([&] {
            // The application made for the previous case has already been initialised, and a
            // second Initialize() adds nothing, so each thread starts with a new one.
            Fresh();
            for (int i = 0; i < c.earlier; ++i) CoInitialize(nullptr);
            Application->Initialize();
            Application->Initialize();
            // The second Initialize() must not count again. With one earlier initialisation the
            // count is 1 + 1 = 2; the application's share is then taken back, leaving 1, and the
            // loop below brings it to 0.
            EXPECT_EQ(CoInitializeCount(), c.earlier + 1) << c.name;
            // Either answer is a success, and the end undoes it: nothing is left over.
            EXPECT_TRUE(Application->ComInitialized()) << c.name;
            if (Application->ComInitialized()) CoUninitialize();
            for (int i = 0; i < c.earlier; ++i) CoUninitialize();
            EXPECT_EQ(CoInitializeCount(), 0) << c.name;
        }).join();
    }
}

// The cursors are set one after another without going back to the default, so each has to replace
// the one before. The SQL cursor comes last because its picture is examined after the loop.
TEST_F(ApplicationTest, ScreenCursorOverridesEveryWindowUntilItIsDefaultAgain) {
    struct Case {
        const char* name;
        TCursor cursor;
        Qt::CursorShape shape;
    } cases[] = {
        {.name = "hourglass", .cursor = crHourGlass, .shape = Qt::WaitCursor},
        {.name = "SQL wait", .cursor = crSQLWait, .shape = Qt::BitmapCursor},
        {.name = "hand", .cursor = crHandPoint, .shape = Qt::PointingHandCursor},
        {.name = "SQL wait again", .cursor = crSQLWait, .shape = Qt::BitmapCursor},
    };
    // An override left over from elsewhere would make the null check at the end meaningless.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    for (const auto& c : cases) {
        Screen->SetCursor(c.cursor);
        EXPECT_EQ(Screen->Cursor(), c.cursor) << c.name;
        ASSERT_NE(QApplication::overrideCursor(), nullptr) << c.name;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), c.shape) << c.name;
    }
    // Our own hourglass: drawn, with ink in it, not an empty picture.
    const QImage img = QApplication::overrideCursor()->pixmap().toImage();
    ASSERT_EQ(img.size(), QSize(32, 32));
    // Counts pixels that are not fully transparent and whose grey value is below 64 on a scale to
    // 255. Each adds 1, so at least 41 of the 32 x 32 = 1024 pixels must be dark.
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) != 0 && qGray(img.pixel(x, y)) < 64;
    EXPECT_GT(ink, 40);
    // Changing the cursor does not stack overrides: one crDefault ends it.
    Screen->SetCursor(crDefault);
    // Four cursors were set. Had each pushed an override of its own, one restore would leave three
    // and this would not be null.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The toolkit's pump: while the call runs on a thread of its own, the window repaints, and a
// click that reaches a control meanwhile (as one through the accessibility interface does) runs
// only once the event loop is back after the handler; what the call throws comes out of it.
TEST(BlockingCall, TheWindowPaintsMeanwhileAndAClickAskedThenRunsAfterTheHandler) {
    TForm form(nullptr);
    auto* button = new TButton(&form);
    button->SetParent(&form);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    form.Show();
    // Lets the paints caused by showing the form happen before the counter is installed, so that
    // they are not taken for paints during the call.
    QCoreApplication::processEvents();

    // Only watches: returning false passes every event on to the form, so painting goes on as
    // usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    form.Widget()->installEventFilter(&counter);
    bool asked = false;
    // Due 50 ms into a call that takes 400 ms, so it can fire only if events are handled during
    // the wait. It asks for a repaint and clicks the button, whose handler must not run yet.
    QTimer::singleShot(50, form.Widget(), [&] {
        form.Widget()->update();
        button->Click();
        asked = true;
    });
    const std::thread::id window_thread = std::this_thread::get_id();
    std::thread::id call_thread;
    // Becomes true when a blocking call made from within another runs directly on the thread it is
    // already on, with no further thread.
    bool nested_inline = false;
    rtl::RunBlockingCall([&] {
        call_thread = std::this_thread::get_id();
        rtl::RunBlockingCall([&] { nested_inline = std::this_thread::get_id() == call_thread; });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    EXPECT_NE(call_thread, window_thread);
    EXPECT_TRUE(nested_inline);
    EXPECT_TRUE(asked);
    EXPECT_GT(counter.paints, 0);
    // Still zero although Click() was called long ago: the test body stands for the handler and
    // has not gone back to the event loop.
    EXPECT_EQ(clicks, 0);
    // Gives the held click up to 20 rounds of at most 10 ms each and stops as soon as it has run.
    for (int i = 0; i < 20 && clicks == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(clicks, 1);

    // The exception is thrown in the call and must come out in the caller with its type kept.
    EXPECT_THROW(rtl::RunBlockingCall([] { throw std::runtime_error("in the call"); }), std::runtime_error);
    form.Widget()->removeEventFilter(&counter);
}

// The pump while a handler waits: the user's input (clicks, keys, shortcuts) is held and
// delivered after the handler, in the order given, to the controls as they stand then; a
// control that ends waits takes its click at once; a close asked meanwhile abandons the call,
// runs after the handler behind the input held before it, drops the input held after it, and
// makes every blocking call started before it ran fail at once.
struct PumpCase {
    // Also becomes the test's name, so it has to be unique and made of characters that GoogleTest
    // accepts there.
    const char* name;
    // Injected while the call waits: the user's input on the form (`PumpForm`).
    std::function<void(struct PumpForm&)> input;
    // When true, the call ignores that the input is in and returns only on being abandoned, which
    // shows that a close really ends the wait.
    bool call_waits_for_abandon;      // else the call ends once the input is in
    std::vector<std::string> during;  // logged while the handler waits
    std::vector<std::string> after;   // logged after it, in order
};

// A window with three buttons in a row whose handlers write to a shared log, so that the order of
// delivery can be compared as a list. The form is declared first because the buttons are built
// with its address.
struct PumpForm {
    TForm form{nullptr};
    TButton* first = new TButton(&form);
    TButton* second = new TButton(&form);  // disabled until the handler's end
    TButton* closer = new TButton(&form);  // ends waits; closes the form
    QShortcut* shortcut = nullptr;
    QShortcut* closer_shortcut = nullptr;
    // Belongs to the caller and has to outlive the form, as every handler writes through it.
    std::vector<std::string>* log = nullptr;

    explicit PumpForm(std::vector<std::string>& l) : log(&l) {
        form.SetBounds(0, 0, 300, 100);
        // The buttons start at 0, 100 and 200 and are 90 wide, so they never overlap and a click
        // at the centre of one can hit no other.
        int left = 0;
        for (TButton* b : {first, second, closer}) {
            b->SetParent(&form);
            b->SetBounds(left, 10, 90, 30);
            left += 100;
        }
        first->OnClick = [this](TObject*) {
            // Started while a close waits to run: fails at once.
            log->push_back(rtl::RunBlockingCall([] {}) ? "first" : "first, its call refused");
        };
        second->OnClick = [this](TObject*) { log->push_back("second"); };
        second->SetEnabled(false);
        // Sets closer apart from the other buttons: its click is taken during the wait instead of
        // being held.
        closer->SetEndsWait(true);
        closer->OnClick = [this](TObject*) {
            log->push_back("closer");
            // Asked while a handler waits, this does not close at once. "closer" is logged during
            // the wait, "close query" only after the handler.
            form.Close();
        };
        form.OnCloseQuery = [this](TObject*, bool&) { log->push_back("close query"); };
        shortcut = new QShortcut(QKeySequence(Qt::Key_F5), form.Widget());
        QObject::connect(shortcut, &QShortcut::activated, [this] { log->push_back("F5"); });
        // With this policy Qt emits a signal instead of opening a menu, so the request can be
        // logged without a popup that would block the test.
        first->Widget()->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(first->Widget(), &QWidget::customContextMenuRequested, [this] { log->push_back("menu"); });
        closer_shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), closer->Widget());
        // Escape works wherever the focus is in the window, although the shortcut hangs on the
        // closer's widget.
        closer_shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(closer_shortcut, &QShortcut::activated, [this] { closer->Click(); });
    }
    // Null until the widget has a native window, so the form is shown before any input is
    // injected.
    QWindow* Window() { return form.Widget()->windowHandle(); }
    // The event goes to the window and not to the button, so Qt looks up the target by position as
    // it does for a real mouse. The first button, at 0, 10 and 90 x 30 in size, is hit at (44,
    // 24), the second at (144, 24).
    void ClickOn(TControl* c) { QTest::mouseClick(Window(), Qt::LeftButton, {}, c->Widget()->geometry().center()); }
    void RightClickOn(TControl* c) {
        QTest::mouseClick(Window(), Qt::RightButton, {}, c->Widget()->geometry().center());
    }
    void Key(Qt::Key k) { QTest::keyClick(Window(), k); }
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of the struct.
void PrintTo(const PumpCase& c, std::ostream* os) { *os << c.name; }

class Pump : public testing::TestWithParam<PumpCase> {};

// The test body plays the waiting handler. A timer injects the input while RunBlockingCall pumps,
// the log is checked once for the wait, and again after the event loop has delivered what was
// held.
TEST_P(Pump, InputWaitsForTheHandlerAndACloseEndsTheWait) {
    const PumpCase& c = GetParam();
    std::vector<std::string> log;
    PumpForm f(log);
    f.form.Show();
    // Qt fires window shortcuts only in the active window, so the cases with F5 and Escape depend
    // on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.Window(), 30000));

    std::mutex mutex;
    std::condition_variable woken;
    bool input_in = false;
    // Fires once RunBlockingCall pumps events, on the window's thread, where Qt input has to be
    // made.
    QTimer::singleShot(0, f.form.Widget(), [&] {
        // Runs before the mutex is taken. The input may abandon the call, and the waker locks the
        // same mutex, so holding it here could deadlock.
        c.input(f);
        std::lock_guard<std::mutex> lock(mutex);
        input_in = true;
        woken.notify_all();
    });
    bool abandoned = false;
    rtl::RunBlockingCall([&] {
        // Taking the mutex before notifying keeps the wake-up from falling between the waiter's
        // test of its condition and its going to sleep. Declared ahead of the lock, the waker is
        // also destroyed after it, with the mutex free again.
        const rtl::TAbandonWaker waker([&] {
            std::lock_guard<std::mutex> lock(mutex);
            woken.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // A generous outer bound: a call that is never abandoned ends at it, and the case fails.
        woken.wait_for(lock, std::chrono::seconds(60),
                       [&] { return c.call_waits_for_abandon ? rtl::BlockingCallsAbandoned() : input_in; });
        // Read inside the call because the state does not last: after the handler and its held
        // input it must be false again.
        abandoned = rtl::BlockingCallsAbandoned();
    });
    EXPECT_EQ(abandoned, c.call_waits_for_abandon);
    EXPECT_EQ(log, c.during) << "while the handler waited";
    // Emptied so that the second comparison sees only what was delivered after the handler.
    log.clear();
    // Has to happen before the event loop turns. Clicks on this button were injected while it was
    // disabled, and they count only if its state is looked at on delivery.
    f.second->SetEnabled(true);  // the handler's end enables it

    // Delivered once the event loop is back.
    for (int i = 0; i < 500 && log.size() < c.after.size(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop above stops once enough entries are in; this extra round lets a surplus one show up
    // and fail the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(log, c.after) << "after the handler";
    EXPECT_FALSE(rtl::BlockingCallsAbandoned());
}

// A case that leaves out during expects an empty log, meaning that no handler at all may run while
// the call waits.
INSTANTIATE_TEST_SUITE_P(BlockingCall, Pump,
                         testing::Values(PumpCase{.name = "ClicksHeldInOrderReachTheControlsAsTheyStandThen",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          // The button is disabled at this moment, yet both of
                                                          // its clicks appear in the result, one on each side
                                                          // of the click on first.
                                                          f.ClickOn(f.second);
                                                          f.ClickOn(f.first);
                                                          f.ClickOn(f.second);
                                                      },
                                                  .call_waits_for_abandon = false,
                                                  .after = {"second", "first", "second"}},
                                         PumpCase{.name = "ARightClickOpensItsMenuAfterTheHandler",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          f.RightClickOn(f.first);
                                                          f.ClickOn(f.second);
                                                      },
                                                  .call_waits_for_abandon = false,
                                                  .after = {"menu", "second"}},
                                         PumpCase{.name = "KeysReachTheControlWithTheFocusInLine",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          // Space presses the button that has the focus, which
                                                          // is why the key is logged as "first", behind the
                                                          // click injected before it.
                                                          f.first->Widget()->setFocus();
                                                          f.ClickOn(f.second);
                                                          f.Key(Qt::Key_Space);
                                                      },
                                                  .call_waits_for_abandon = false,
                                                  .after = {"second", "first"}},
                                         PumpCase{.name = "AShortcutIsHeldWithTheClicks",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          f.Key(Qt::Key_F5);
                                                          f.ClickOn(f.first);
                                                          f.Key(Qt::Key_F5);
                                                      },
                                                  .call_waits_for_abandon = false,
                                                  .after = {"F5", "first", "F5"}},
                                         PumpCase{.name = "TheControlThatEndsWaitsTakesItsClickAtOnce",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          // This click is held and runs after the handler, but
                                                          // the close is already pending by then, so the
                                                          // blocking call it starts is refused. The click
                                                          // after the closer's is dropped and leaves no entry.
                                                          f.ClickOn(f.first);
                                                          f.ClickOn(f.closer);
                                                          f.ClickOn(f.first);
                                                      },
                                                  .call_waits_for_abandon = true,
                                                  .during = {"closer"},
                                                  .after = {"first, its call refused", "close query"}},
                                         PumpCase{.name = "ItsShortcutToo",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          f.ClickOn(f.first);
                                                          f.Key(Qt::Key_Escape);
                                                          // Comes after the close was asked, so it is dropped:
                                                          // no "F5" appears in the result.
                                                          f.Key(Qt::Key_F5);
                                                      },
                                                  .call_waits_for_abandon = true,
                                                  .during = {"closer"},
                                                  .after = {"first, its call refused", "close query"}},
                                         PumpCase{.name = "TheWindowsCloseRunsAfterTheHandler",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          f.ClickOn(f.second);
                                                          // Closes the window without any button, so nothing
                                                          // is logged during the wait, yet the call is still
                                                          // abandoned. The click before it is delivered ahead
                                                          // of the query, the one after it is dropped.
                                                          f.form.Widget()->close();
                                                          f.ClickOn(f.first);
                                                      },
                                                  .call_waits_for_abandon = true,
                                                  .after = {"second", "close query"}},
                                         PumpCase{.name = "AClickThroughTheAccessibilityInterfaceWaitsInLine",
                                                  .input =
                                                      [](PumpForm& f) {
                                                          f.ClickOn(f.first);
                                                          // Click() called from code joins the same queue as
                                                          // the mouse click before it, hence "second" after
                                                          // "first". The closer's Click() runs at once, and
                                                          // the last one, asked after the close, is dropped.
                                                          f.second->Click();
                                                          f.closer->Click();
                                                          f.first->Click();
                                                      },
                                                  .call_waits_for_abandon = true,
                                                  .during = {"closer"},
                                                  .after = {"first, its call refused", "second", "close query"}}),
                         [](const testing::TestParamInfo<PumpCase>& i) { return std::string(i.param.name); });

}  // namespace
