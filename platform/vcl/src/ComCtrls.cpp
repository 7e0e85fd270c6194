/*
 * Shows a status bar as a row of labels placed by hand, not by QStatusBar's own layout. A panel
 * writes its text and alignment to its label through Apply, while a change of width goes to
 * Relayout, since it moves the panels to the right as well. Relayout also runs when a panel is
 * added and when the bar's bounds are applied.
 */
#include "vcl/ComCtrls.h"

#include <QLabel>
#include <QStatusBar>

#include "QtText.h"

using vcl::ToQ;

void TStatusPanel::SetText(const String& v) {
    FText = v;
    Apply();
}

void TStatusPanel::SetWidth(int v) {
    FWidth = v;
    FBar->Panels()->Relayout();
}

void TStatusPanel::SetAlignment(TAlignment v) {
    FAlignment = v;
    Apply();
}

void TStatusPanel::Apply() {
    if (!FLabel) return;
    FLabel->setText(ToQ(FText));
    Qt::Alignment a = Qt::AlignVCenter;
    switch (FAlignment) {
        case TAlignment::taLeftJustify: a |= Qt::AlignLeft; break;
        case TAlignment::taRightJustify: a |= Qt::AlignRight; break;
        case TAlignment::taCenter: a |= Qt::AlignHCenter; break;
    }
    FLabel->setAlignment(a);
}

TStatusPanel* TStatusPanels::Add() {
    auto* label = new QLabel(FBar->Bar());
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setIndent(2);
    label->show();
    FItems.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(FBar, label)));
    FItems.back()->Apply();
    Relayout();
    return FItems.back().get();
}

void TStatusPanels::Relayout() {
    const int bar_width = FBar->Width();
    const int bar_height = FBar->Height();
    int x = 0;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        TStatusPanel* p = FItems[i].get();
        const bool last = i + 1 == FItems.size();
        // The last panel takes what is left, whatever its own width: on a bar 185 wide, panels of
        // 50, 40 and 30 get 50, 40 and 95. The rest is cut at 0 when the earlier panels already
        // fill the bar.
        const int w = last ? std::max(0, bar_width - x) : p->FWidth;
        if (p->FLabel) p->FLabel->setGeometry(x, 0, w, bar_height);
        x += w;
    }
}

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner, new QStatusBar(), false, false), FPanels(this) {
    Bar()->setSizeGripEnabled(false);
    SetBounds(0, 0, 185, 19);
    SetAlign(TAlign::alBottom);
    InitWidget();
}

TStatusBar::~TStatusBar() = default;

QStatusBar* TStatusBar::Bar() const { return static_cast<QStatusBar*>(Widget()); }

void TStatusBar::ApplyColor() { TControl::ApplyColor(); }

void TStatusBar::ApplyBounds() {
    TWinControl::ApplyBounds();
    FPanels.Relayout();
}
