#include "vcl/Buttons.h"

#include <QKeySequence>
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

void TSpeedButton::SetShortCut(const String& v) {
    FShortCut = v;
    ApplyShortCut();
}

void TSpeedButton::ApplyCaption() {
    // No access keys: a "&" is shown as it stands.
    if (QToolButton* b = Button()) b->setText(ToQ(Caption()).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Qt gives a button the access key of its text as its shortcut, none here: the key goes back.
    ApplyShortCut();
}

void TSpeedButton::ApplyShortCut() {
    QToolButton* b = Button();
    if (!b) return;
    // Qt's button shortcut: the key animates a click (the face goes down, the click follows), and
    // Qt names it to the accessibility interface.
    const QKeySequence key(ToQ(FShortCut), QKeySequence::PortableText);
    b->setShortcut(key);
    b->setToolTip(key.isEmpty() ? QString()
                                : ToQ(Caption()) + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                                      QLatin1Char(')'));
}
