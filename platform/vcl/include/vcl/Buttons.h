// Speed buttons.
#pragma once

#include "vcl/Controls.h"

class QToolButton;

// A button painted by its window (QToolButton) that never takes the keyboard focus and has no
// access key: a "&" in its caption is shown as it stands. Not flat by default: it shows its
// button face; Flat draws the face only under the mouse (Qt's auto-raise).
class TSpeedButton : public TGraphicControl {
public:
    explicit TSpeedButton(TComponent* AOwner);
    QToolButton* Button() const;
    bool Flat() const { return FFlat; }
    void SetFlat(bool v);

    // The key that clicks the button, written as the desktop's portable key text ("F5",
    // "Ctrl+1"; empty: none). It clicks while the button's window is the active one and the
    // button is enabled and shown, whichever control has the focus, and moves the focus nowhere.
    // The button's tooltip names it after the caption ("更新データ取得 (F5)"), and the
    // accessibility interface offers it as the key of the button's press action.
    const String& ShortCut() const { return FShortCut; }
    void SetShortCut(const String& v);

protected:
    void ApplyCaption() override;
    void ApplyColor() override {}

private:
    void ApplyShortCut();

    bool FFlat = false;
    String FShortCut;
};
