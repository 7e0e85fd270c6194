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

protected:
    void ApplyCaption() override;
    void ApplyColor() override {}

private:
    bool FFlat = false;
};
