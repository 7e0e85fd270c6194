// Panels.
#pragma once

#include "vcl/Controls.h"

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// A panel: a windowed area that paints its own colour (also where the desktop style would draw
// its own background), a caption centred in it by Alignment, and a one-pixel outer bevel
// (bvRaised by default; bvNone draws none). It holds other controls. Never takes the focus.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut v);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    // Off: the panel paints its own Color. On: it shows its parent's background.
    bool ParentBackground() const { return FParentBackground; }
    void SetParentBackground(bool v);

protected:
    void ApplyCaption() override;
    void ApplyColor() override;

private:
    friend class PanelWidget;
    void Paint(class QPainter& p);
    TBevelCut FBevelOuter = TBevelCut::bvRaised;
    TBevelCut FBevelInner = TBevelCut::bvNone;
    TAlignment FAlignment = TAlignment::taCenter;
    bool FParentBackground = true;
};
