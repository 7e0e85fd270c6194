#include "vcl/ExtCtrls.h"

#include <QPainter>
#include <QWidget>

#include "Accessibility.h"
#include "QtText.h"

using vcl::ToQ;

// The panel's window: everything it shows is painted by the panel.
class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TPanel* panel) : FPanel(panel) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        FPanel->Paint(p);
    }

private:
    TPanel* FPanel;
};

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner, new PanelWidget(this), false, false) {
    Widget()->setAutoFillBackground(false);
    SetBounds(0, 0, 185, 41);
    InitWidget();
}

void TPanel::SetBevelOuter(TBevelCut v) {
    FBevelOuter = v;
    Widget()->update();
}
void TPanel::SetBevelInner(TBevelCut v) {
    FBevelInner = v;
    Widget()->update();
}
void TPanel::SetAlignment(TAlignment v) {
    FAlignment = v;
    Widget()->update();
}
void TPanel::SetParentBackground(bool v) {
    FParentBackground = v;
    Widget()->update();
}

void TPanel::ApplyCaption() {
    if (QWidget* w = Widget()) {
        // The caption is painted, not held by a Qt text widget: screen readers and test tools
        // get it as the panel's accessible name, and a panel with a caption (a heading band)
        // as a label.
        // The role first: naming the widget makes its interface at once.
        vcl::SetAccessibleRole(w, Caption().empty() ? QAccessible::Pane : QAccessible::StaticText);
        w->setAccessibleName(ToQ(Caption()));
        w->update();
    }
}

void TPanel::ApplyColor() {
    if (QWidget* w = Widget()) w->update();
}

void TPanel::Paint(QPainter& p) {
    QWidget* w = Widget();
    QRect r = w->rect();
    // With ParentBackground the parent's own background shows through, as under visual styles.
    if (!FParentBackground) p.fillRect(r, vcl::ColorToQColor(Color()));

    auto bevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone) return;
        if (cut != TBevelCut::bvSpace) {
            const QColor light = vcl::ColorToQColor(clBtnHighlight);
            const QColor dark = vcl::ColorToQColor(clBtnShadow);
            const QColor tl = cut == TBevelCut::bvRaised ? light : dark;
            const QColor br = cut == TBevelCut::bvRaised ? dark : light;
            p.setPen(tl);
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
            p.setPen(br);
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        }
        r.adjust(1, 1, -1, -1);
    };
    bevel(FBevelOuter);
    bevel(FBevelInner);

    if (Caption().empty()) return;
    Qt::Alignment align = Qt::AlignVCenter;
    switch (FAlignment) {
        case TAlignment::taLeftJustify: align |= Qt::AlignLeft; break;
        case TAlignment::taRightJustify: align |= Qt::AlignRight; break;
        case TAlignment::taCenter: align |= Qt::AlignHCenter; break;
    }
    p.setFont(w->font());
    p.setPen(w->isEnabled() ? vcl::ColorToQColor(Font()->Color()) : vcl::ColorToQColor(clGrayText));
    p.drawText(r, static_cast<int>(align) | Qt::TextSingleLine, ToQ(Caption()));
}
