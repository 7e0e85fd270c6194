#include "vcl/Menus.h"

#include <algorithm>

#include <QAction>
#include <QMenu>
#include <QTimer>

#include "QtText.h"

using vcl::ToQ;

// ---- TMenuItem ----

TMenuItem::~TMenuItem() {
    if (FMenu) FMenu->Remove(this);
}

void TMenuItem::SetCaption(const String& v) {
    FCaption = v;
    Apply();
}

void TMenuItem::SetEnabled(bool v) {
    FEnabled = v;
    Apply();
}

void TMenuItem::Click() {
    vcl::Dispatch(this, [this] {
        if (OnClick) OnClick(this);
    });
}

void TMenuItem::Apply() {
    if (!FAction) return;
    FAction->setText(ToQ(FCaption).replace(QLatin1Char('&'), QStringLiteral("&&")));
    FAction->setEnabled(FEnabled);
}

// ---- TPopupMenu ----

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FMenu(std::make_unique<QMenu>()) {}

TPopupMenu::~TPopupMenu() {
    for (TMenuItem* item : FItems) {
        item->FMenu = nullptr;
        item->FAction = nullptr;
    }
}

void TPopupMenu::Add(TMenuItem* Item) {
    if (!Item || Item->FMenu) return;
    Item->FMenu = this;
    Item->FAction = FMenu->addAction(QString());
    // Once the menu has closed and the event that chose the item is over: a handler that opens a
    // dialog of its own does not run inside the menu's closing.
    // The action goes with the item, and with it a click not yet run.
    QAction* action = Item->FAction;
    QObject::connect(action, &QAction::triggered, action,
                     [Item, action] { QTimer::singleShot(0, action, [Item] { Item->Click(); }); });
    Item->Apply();
    FItems.push_back(Item);
}

void TPopupMenu::Remove(TMenuItem* Item) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), Item), FItems.end());
    delete Item->FAction;
    Item->FAction = nullptr;
    Item->FMenu = nullptr;
}

void TPopupMenu::Popup(int X, int Y) {
    if (OnPopup) {
        if (!vcl::Dispatch(this, [this] { OnPopup(this); })) return;
    }
    FMenu->popup(QPoint(X, Y));
}
