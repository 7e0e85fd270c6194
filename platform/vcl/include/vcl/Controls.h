// Controls of the window toolkit: the common base over a Qt widget, windowed controls that hold
// other controls, alignment, tab order, fonts and colours, and the one event dispatcher through
// which every handler runs.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "rtl/Classes.h"
#include "rtl/Windows.h"
#include "vcl/Graphics.h"

class TWinControl;

namespace vcl {

// Reports the exception being handled through Application->HandleException. Call it only from
// inside a catch block. Never throws.
void HandleEventException(TObject* Sender) noexcept;

// Runs one event handler on behalf of Qt. Any exception it raises goes to
// Application->HandleException and never reaches Qt. Returns false when the handler raised.
template <class F>
bool Dispatch(TObject* Sender, F&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (...) {
        HandleEventException(Sender);
        return false;
    }
}

}  // namespace vcl

using TNotifyEvent = std::function<void(TObject* Sender)>;

// How a control follows its parent's client area.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Text alignment of captions, panels and columns.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A visual control: one Qt widget, its position in the parent's client area, its caption,
// font and colour. Positions and sizes are pixels, never scaled.
// The widget belongs to the control; if Qt frees it first (its parent widget went), the control
// notices and frees nothing twice.
class TControl : public TComponent {
public:
    ~TControl() override;

    QWidget* Widget() const { return FWidget.data(); }

    TWinControl* Parent() const { return FParent; }
    // Places the control in `parent`'s client area (nullptr: nowhere). The control keeps its
    // bounds; with ParentFont it takes the parent's font.
    virtual void SetParent(TWinControl* parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    virtual void SetBounds(int left, int top, int width, int height);

    // An aligned control is placed by its parent: alTop and alBottom keep their height and take
    // the whole width, alLeft and alRight keep their width, alClient fills what is left.
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign v);

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);

    const String& Caption() const { return FCaption; }
    void SetCaption(const String& v);

    TColor Color() const { return FColor; }
    void SetColor(TColor v);

    // Changing the font clears ParentFont; setting ParentFont takes the parent's font again.
    TFont* Font() { return &FFont; }
    const TFont* Font() const { return &FFont; }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v);

    // Runs OnClick through the dispatcher; asked while a handler waits for a blocking call, once
    // that handler has returned, in order with the user's input held meanwhile.
    void Click();
    // A control that ends waits (one that closes the window): while a handler waits for a
    // blocking call, its clicks, by the pointer, by its shortcut or through the accessibility
    // interface, run at once instead of after the handler.
    bool EndsWait() const;
    void SetEndsWait(bool v);
    TNotifyEvent OnClick;

protected:
    // `widget` becomes the control's; derived classes make it and pass it up.
    TControl(TComponent* AOwner, QWidget* widget);

    // Puts every property on the widget once; derived constructors call it at their end, when
    // their own Apply... overrides are in place.
    void InitWidget();
    virtual void ApplyFont();
    virtual void ApplyColor();
    virtual void ApplyCaption() {}
    virtual void ApplyBounds();
    // The parent's font changed (or the control moved to another parent).
    void TakeParentFont();

private:
    friend class TWinControl;
    friend class TForm;
    void FontChanged();

    QPointer<QWidget> FWidget;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = TAlign::alNone;
    bool FVisible = true;
    bool FEnabled = true;
    String FCaption;
    TColor FColor = clBtnFace;
    TFont FFont;
    bool FParentFont = true;
    bool FTakingParentFont = false;
};

// A control that is drawn by its parent and never takes the keyboard focus.
class TGraphicControl : public TControl {
protected:
    using TControl::TControl;
};

// A control with a window of its own: it holds other controls, takes part in the tab order and
// has a handle.
class TWinControl : public TControl, public IWindowed {
public:
    ~TWinControl() override;

    // The native window's handle; asking creates the native window when there is none yet.
    HWND GetHandle() override;
    HWND Handle() { return GetHandle(); }

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<std::size_t>(index)); }

    // Position among the parent's windowed controls in the tab order (0 first).
    int TabOrder() const;
    void SetTabOrder(int v);
    // Whether Tab reaches the control. Off, a control may still take the focus by a click where
    // it is of a kind that does (edit boxes, grids, buttons).
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v);
    bool Focused() const;
    void SetFocus();

    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    virtual void SetClientWidth(int v) { SetWidth(v); }
    virtual void SetClientHeight(int v) { SetHeight(v); }

    // Places the aligned child controls in the client area again.
    void Realign();

protected:
    // `click_focus`: whether the control takes the focus by a click when TabStop is off.
    TWinControl(TComponent* AOwner, QWidget* widget, bool tab_stop, bool click_focus);
    void ApplyFont() override;
    void ApplyBounds() override;
    // Chains Qt's focus order through the whole window by the tab orders.
    void UpdateTabChain();
    // The widget's size or place changed outside the layer (the user resized or moved the window).
    void WidgetResized();
    void WidgetMoved();

    bool FAligning = false;  // the layer itself is placing widgets: resizes are its own

private:
    friend class TControl;
    friend class ResizeWatch;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    void ApplyFocusPolicy();

    std::vector<TControl*> FControls;    // in insertion order
    std::vector<TWinControl*> FTabList;  // windowed children in tab order
    bool FTabStop;
    bool FClickFocus;
    std::unique_ptr<QObject> FResizeWatch;
};

// Cursor numbers.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
// The data layer's wait cursor: an hourglass marked "SQL".
constexpr TCursor crSQLWait = -17;
