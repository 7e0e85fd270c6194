// Pop-up menus: a menu of items shown where a control asks for it (a right click, the menu key).
#pragma once

#include <memory>
#include <vector>

#include "vcl/Controls.h"

class QAction;
class QMenu;

// One entry of a menu: its caption ("&" shown as it stands: no access keys), whether it can be
// chosen, and what choosing it does.
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
    ~TMenuItem() override;

    const String& Caption() const { return FCaption; }
    void SetCaption(const String& v);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);

    // Runs OnClick through the dispatcher (what choosing the item does).
    void Click();
    TNotifyEvent OnClick;

private:
    friend class TPopupMenu;
    void Apply();

    String FCaption;
    bool FEnabled = true;
    class TPopupMenu* FMenu = nullptr;
    QAction* FAction = nullptr;  // the menu's, while the item is in one
};

// A menu that pops up over the window (QMenu). Its items stay the components of their owner; an
// item freed leaves the menu.
class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;

    void Add(TMenuItem* Item);
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }

    // Runs OnPopup (which may enable and disable items), then shows the menu with its top-left
    // corner at (X, Y) on the screen and returns; the item chosen runs its OnClick from the event
    // loop, once the menu has closed.
    void Popup(int X, int Y);
    TNotifyEvent OnPopup;

    QMenu* Menu() const { return FMenu.get(); }

private:
    friend class TMenuItem;
    void Remove(TMenuItem* Item);

    std::vector<TMenuItem*> FItems;
    std::unique_ptr<QMenu> FMenu;
};
