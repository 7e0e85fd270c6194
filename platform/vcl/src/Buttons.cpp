/*
 * Wraps a QToolButton as a graphic control: the button's clicked signal ends in Click, and the
 * flat look and caption are written through to it.
 */
#include "vcl/Buttons.h"

#include <QToolButton>

#include "QtText.h"

using vcl::ToQ;

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner, new QToolButton()) {
    QToolButton* b = Button();
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(false);
    // The button is also the connection's context, so the connection goes away with the widget.
    QObject::connect(b, &QToolButton::clicked, b, [this] { Click(); });
    SetBounds(0, 0, 23, 22);
    InitWidget();
}

QToolButton* TSpeedButton::Button() const { return static_cast<QToolButton*>(Widget()); }

void TSpeedButton::SetFlat(bool v) {
    FFlat = v;
    Button()->setAutoRaise(v);
}

void TSpeedButton::ApplyCaption() {
    // No access keys: a "&" is shown as it stands.
    if (QToolButton* b = Button()) b->setText(ToQ(Caption()).replace(QLatin1Char('&'), QStringLiteral("&&")));
}
