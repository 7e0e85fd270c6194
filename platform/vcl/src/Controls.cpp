/*
 * Keeps a control's own record of place, font, colour and visibility in step with the Qt widget
 * behind it: setters store a value and the Apply methods write it to the widget, if there is one.
 * A parent holds its children in one list for layout and the windowed ones in a second for the tab
 * order. Realign docks the aligned children along the edges, and ApplyFont hands a changed font
 * down to the children that follow it. FAligning marks geometry the layer sets itself, so that the
 * event filter passes on only changes from outside.
 */
#include "vcl/Controls.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

#include "rtl/BlockingCall.h"
#include "vcl/Forms.h"
#include "Waits.h"

namespace vcl {

// Must be called from inside a catch block: the bare throw below rethrows the exception being
// handled, and without one it would end the program.
void HandleEventException(TObject* Sender) noexcept {
    if (Application) {
        Application->HandleException(Sender);
        return;
    }
    // No application object (a control used outside a running toolkit): nothing can show a box.
    try {
        throw;
    } catch (const std::exception& e) { std::fprintf(stderr, "%s\n", e.what()); } catch (...) {
    }
}

}  // namespace vcl

// Follows resizes that do not come from the layer itself (the user dragging a sizeable form's
// frame), so that aligned controls follow the new client area.
class ResizeWatch : public QObject {
public:
    explicit ResizeWatch(TWinControl* control) : FControl(control) {}
    // Returns false in every case, so the widget still gets the event. While FAligning is set the
    // new size comes from the layer itself, and ApplyBounds realigns once it is done.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != FControl->Widget() || FControl->FAligning) return false;
        if (event->type() == QEvent::Resize) FControl->WidgetResized();
        if (event->type() == QEvent::Move) FControl->WidgetMoved();
        return false;
    }

private:
    TWinControl* FControl;
};

// ---- TControl ----

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), FWidget(widget) {
    FFont.OnChange = [this] { FontChanged(); };
    if (widget) {
        FWidth = widget->width();
        FHeight = widget->height();
    }
}

TControl::~TControl() {
    if (FParent) FParent->RemoveControl(this);
    FParent = nullptr;
    delete FWidget.data();
}

// Called at the end of a concrete control's constructor, as TSpeedButton does: from TControl's own
// constructor the virtual Apply methods would not reach the overrides.
void TControl::InitWidget() {
    ApplyFont();
    ApplyColor();
    ApplyCaption();
    ApplyBounds();
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    if (FParent) {
        TWinControl* old = FParent;
        old->RemoveControl(this);
        FParent = nullptr;
        // Only now is the control off the old parent's list, so the aligned controls left there
        // close the gap.
        old->Realign();
    }
    FParent = parent;
    QWidget* w = Widget();
    if (!w) return;
    if (parent) {
        w->setParent(parent->Widget());
        parent->InsertControl(this);
        if (FParentFont) TakeParentFont();
        ApplyBounds();
        // QWidget::setParent hides the widget, so its visibility has to be put back.
        w->setVisible(FVisible);
        parent->Realign();
    } else {
        w->hide();
        w->setParent(nullptr);
    }
}

// Negative sizes become 0. For an aligned control the parent has the last word: a lone alTop
// control given (5, 30, 50, 20) in a parent 200 wide ends at (0, 0, 200, 20), keeping only its
// height.
void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    FWidth = std::max(0, width);
    FHeight = std::max(0, height);
    ApplyBounds();
    if (FParent && FAlign != TAlign::alNone) FParent->Realign();
}

void TControl::ApplyBounds() {
    if (QWidget* w = Widget()) w->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAlign(TAlign v) {
    if (FAlign == v) return;
    FAlign = v;
    if (FParent) FParent->Realign();
}

// Without a parent only the flag is stored, and SetParent applies it later. The parent realigns
// because hidden controls take no room in the layout.
void TControl::SetVisible(bool v) {
    FVisible = v;
    if (QWidget* w = Widget(); w && FParent) w->setVisible(v);
    if (FParent) FParent->Realign();
}

void TControl::SetEnabled(bool v) {
    FEnabled = v;
    if (QWidget* w = Widget()) w->setEnabled(v);
}

void TControl::SetCaption(const String& v) {
    FCaption = v;
    ApplyCaption();
}

void TControl::SetColor(TColor v) {
    FColor = v;
    ApplyColor();
}

void TControl::SetParentFont(bool v) {
    FParentFont = v;
    if (v) TakeParentFont();
}

// During a blocking call the click is held instead of run, unless this control is one that ends
// the wait. The held action is Click itself, so the test is made again when it runs.
void TControl::Click() {
    if (rtl::InBlockingCall() && !EndsWait()) {
        vcl::HoldAction(Widget(), [this] { Click(); });
        return;
    }
    vcl::Dispatch(this, [this] {
        if (OnClick) OnClick(this);
    });
}

bool TControl::EndsWait() const { return vcl::EndsWait(Widget()); }

void TControl::SetEndsWait(bool v) {
    if (QWidget* w = Widget()) w->setProperty(vcl::kEndsWaitProperty, v);
}

void TControl::ApplyFont() {
    QWidget* w = Widget();
    if (!w) return;
    w->setFont(FFont.ToQFont());
    QPalette pal = w->palette();
    const QColor c = vcl::ColorToQColor(FFont.Color());
    // A disabled control keeps the desktop's grey text.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(g, r, c);
    w->setPalette(pal);
}

void TControl::ApplyColor() {
    QWidget* w = Widget();
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, vcl::ColorToQColor(FColor));
    w->setPalette(pal);
    // Qt leaves a child widget's background unpainted by default, and the Window colour would not
    // show.
    w->setAutoFillBackground(true);
}

// The flag tells FontChanged that the change comes from the parent; otherwise copying the parent's
// font would itself stop the control from following it.
void TControl::TakeParentFont() {
    if (!FParent) return;
    FTakingParentFont = true;
    FFont.Assign(*FParent->Font());
    FTakingParentFont = false;
}

void TControl::FontChanged() {
    if (!FTakingParentFont) FParentFont = false;
    ApplyFont();
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner, QWidget* widget, bool tab_stop, bool click_focus)
    : TControl(AOwner, widget), FTabStop(tab_stop), FClickFocus(click_focus) {
    ApplyFocusPolicy();
    if (widget) {
        FResizeWatch = std::make_unique<ResizeWatch>(this);
        widget->installEventFilter(FResizeWatch.get());
    }
}

// The children outlive this object, so their parent pointer is cleared: their destructors would
// otherwise call RemoveControl on a parent that is gone. The filter comes off before the watch and
// the widget are destroyed.
TWinControl::~TWinControl() {
    for (TControl* c : FControls) c->FParent = nullptr;
    FControls.clear();
    FTabList.clear();
    if (QWidget* w = Widget(); w && FResizeWatch) w->removeEventFilter(FResizeWatch.get());
}

// Asking for winId makes Qt create a native window for the widget if it has none yet.
HWND TWinControl::GetHandle() {
    QWidget* w = Widget();
    return w ? static_cast<HWND>(w->winId()) : 0;
}

int TWinControl::TabOrder() const {
    TWinControl* p = Parent();
    if (!p) return -1;
    auto it = std::find(p->FTabList.begin(), p->FTabList.end(), this);
    return it == p->FTabList.end() ? -1 : static_cast<int>(it - p->FTabList.begin());
}

// The control is taken out before v is applied, so v counts places among the others: with A, B, C,
// moving A to 1 gives B, A, C. A value below 0 or past the end puts it last.
void TWinControl::SetTabOrder(int v) {
    TWinControl* p = Parent();
    if (!p) return;
    auto& list = p->FTabList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    const int n = static_cast<int>(list.size());
    if (v < 0 || v > n) v = n;
    list.insert(list.begin() + v, this);
    UpdateTabChain();
}

void TWinControl::SetTabStop(bool v) {
    FTabStop = v;
    ApplyFocusPolicy();
}

void TWinControl::ApplyFocusPolicy() {
    QWidget* w = Widget();
    if (!w) return;
    // A tab stop wins over FClickFocus, and StrongFocus takes the focus by click as well.
    w->setFocusPolicy(FTabStop ? Qt::StrongFocus : FClickFocus ? Qt::ClickFocus : Qt::NoFocus);
}

bool TWinControl::Focused() const {
    QWidget* w = Widget();
    return w && w->hasFocus();
}

void TWinControl::SetFocus() {
    if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

void TWinControl::InsertControl(TControl* c) {
    FControls.push_back(c);
    if (auto* wc = dynamic_cast<TWinControl*>(c)) {
        FTabList.push_back(wc);
        UpdateTabChain();
    }
}

// Compares addresses only, because ~TControl calls it when the derived part of c is already gone
// and a dynamic_cast would no longer find a TWinControl.
void TWinControl::RemoveControl(TControl* c) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), c), FControls.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), c), FTabList.end());
}

namespace {

// Walks depth first, a container before its children. A widget that takes no tab focus is left
// out, but its children are still visited.
void CollectTabOrder(const std::vector<TWinControl*>& list, std::vector<QWidget*>& out,
                     const std::function<const std::vector<TWinControl*>&(TWinControl*)>& children) {
    for (TWinControl* c : list) {
        if (QWidget* w = c->Widget(); w && (w->focusPolicy() & Qt::TabFocus)) out.push_back(w);
        CollectTabOrder(children(c), out, children);
    }
}

}  // namespace

// Rebuilds the chain of the whole tree from its root, since a control's neighbour may sit in
// another container. Each call puts the second widget after the first, so the pairs must run from
// front to back.
void TWinControl::UpdateTabChain() {
    TWinControl* root = this;
    while (root->Parent()) root = root->Parent();
    std::vector<QWidget*> chain;
    CollectTabOrder(root->FTabList, chain,
                    [](TWinControl* c) -> const std::vector<TWinControl*>& { return c->FTabList; });
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TWinControl::WidgetResized() {
    QWidget* w = Widget();
    if (w->width() == FWidth && w->height() == FHeight) return;
    FWidth = w->width();
    FHeight = w->height();
    Realign();
}

void TWinControl::WidgetMoved() {
    // Only a window is moved from outside (by the user dragging it); a control's place is ours.
    QWidget* w = Widget();
    if (!w->isWindow()) return;
    FLeft = w->x();
    FTop = w->y();
}

// A child that takes the font runs its own ApplyFont, so the change travels down the tree until it
// meets controls with a font of their own.
void TWinControl::ApplyFont() {
    TControl::ApplyFont();
    for (TControl* c : FControls)
        if (c->FParentFont) c->TakeParentFont();
}

// setGeometry can send the resize event at once; the flag keeps ResizeWatch out of it, and the
// children are laid out once, afterwards.
void TWinControl::ApplyBounds() {
    FAligning = true;
    TControl::ApplyBounds();
    FAligning = false;
    Realign();
}

// Top and bottom controls take the full width first, left and right ones share the height between
// them, and alClient gets the rest. In a client area of 200 by 100, with a top of 20, a bottom of
// 10 and a left of 50, the rest is 150 by 70 at (50, 20).
void TWinControl::Realign() {
    if (FAligning) return;
    FAligning = true;
    int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();

    auto of = [this](TAlign a) {
        std::vector<TControl*> v;
        for (TControl* c : FControls)
            if (c->FAlign == a && c->FVisible) v.push_back(c);
        return v;
    };
    auto place = [](TControl* c, int l, int t, int w, int h) {
        c->FLeft = l;
        c->FTop = t;
        c->FWidth = std::max(0, w);
        c->FHeight = std::max(0, h);
        c->ApplyBounds();
    };

    // Controls of one edge stack in the order of their distance from it, as they were placed.
    auto tops = of(TAlign::alTop);
    // A stable sort keeps insertion order for ties: two new controls at top 0, 20 and 30 high,
    // land at 0 and 20, and the next pass finds them in the same order.
    std::stable_sort(tops.begin(), tops.end(), [](TControl* a, TControl* b) { return a->FTop < b->FTop; });
    for (TControl* c : tops) {
        place(c, left, top, right - left, c->FHeight);
        top += c->FHeight;
    }
    auto bottoms = of(TAlign::alBottom);
    std::stable_sort(bottoms.begin(), bottoms.end(),
                     [](TControl* a, TControl* b) { return a->FTop + a->FHeight > b->FTop + b->FHeight; });
    for (TControl* c : bottoms) {
        place(c, left, bottom - c->FHeight, right - left, c->FHeight);
        bottom -= c->FHeight;
    }
    auto lefts = of(TAlign::alLeft);
    std::stable_sort(lefts.begin(), lefts.end(), [](TControl* a, TControl* b) { return a->FLeft < b->FLeft; });
    for (TControl* c : lefts) {
        place(c, left, top, c->FWidth, bottom - top);
        left += c->FWidth;
    }
    auto rights = of(TAlign::alRight);
    std::stable_sort(rights.begin(), rights.end(),
                     [](TControl* a, TControl* b) { return a->FLeft + a->FWidth > b->FLeft + b->FWidth; });
    for (TControl* c : rights) {
        place(c, right - c->FWidth, top, c->FWidth, bottom - top);
        right -= c->FWidth;
    }
    // Several alClient controls all get this same rectangle and overlap. Where the edges have used
    // up the room, place turns a negative size into 0.
    for (TControl* c : of(TAlign::alClient)) place(c, left, top, right - left, bottom - top);
    FAligning = false;
}
