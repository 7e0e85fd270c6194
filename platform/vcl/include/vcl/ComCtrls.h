// Status bars.
#pragma once

#include <vector>

#include "vcl/Controls.h"

class QStatusBar;
class QLabel;
class TStatusBar;

// One panel of a status bar: a label of fixed width; the last panel reaches to the bar's end.
class TStatusPanel {
public:
    const String& Text() const { return FText; }
    void SetText(const String& v);
    int Width() const { return FWidth; }
    void SetWidth(int v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    QLabel* Label() const { return FLabel; }

private:
    friend class TStatusPanels;
    TStatusPanel(TStatusBar* bar, QLabel* label) : FBar(bar), FLabel(label) {}
    void Apply();
    TStatusBar* FBar;
    QLabel* FLabel;
    String FText;
    int FWidth = 50;
    TAlignment FAlignment = TAlignment::taLeftJustify;
};

class TStatusPanels {
public:
    explicit TStatusPanels(TStatusBar* bar) : FBar(bar) {}
    int Count() const { return static_cast<int>(FItems.size()); }
    // An index outside the panels raises std::out_of_range.
    TStatusPanel* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    TStatusPanel* operator[](int index) const { return Items(index); }
    TStatusPanel* Add();

private:
    friend class TStatusBar;
    friend class TStatusPanel;
    void Relayout();
    TStatusBar* FBar;
    std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

// A status bar (QStatusBar) docked to the bottom edge, without a size grip, its panels side by
// side from the left. Never takes the focus.
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* AOwner);
    ~TStatusBar() override;
    QStatusBar* Bar() const;
    TStatusPanels* Panels() { return &FPanels; }

protected:
    void ApplyColor() override;
    void ApplyBounds() override;

private:
    TStatusPanels FPanels;
};
