#include "vcl/Dialogs.h"

#include <QDir>
#include <QFileDialog>

#include "QtText.h"

using vcl::FromQ;
using vcl::ToQ;

namespace {

std::function<bool(TSaveDialog&)>& SaveDialogHook() {
    static std::function<bool(TSaveDialog&)> hook;
    return hook;
}

}  // namespace

void vcl::SetSaveDialogHookForTesting(std::function<bool(TSaveDialog& Dialog)> hook) {
    SaveDialogHook() = std::move(hook);
}

bool TSaveDialog::Execute() {
    if (SaveDialogHook()) return SaveDialogHook()(*this);
    QWidget* parent = nullptr;
    if (auto* control = dynamic_cast<TControl*>(Owner()); control && control->Widget())
        parent = control->Widget()->window();
    QFileDialog dialog(parent, ToQ(FTitle), FInitialDir.empty() ? QDir::homePath() : ToQ(FInitialDir));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !FOptions.Contains(TOpenOption::ofOverwritePrompt));
    if (!FFileName.empty()) dialog.selectFile(ToQ(FFileName));
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    dialog.hide();
    // The keyboard goes back to the window the dialog came from, also where the window manager,
    // losing the dialog and its question one after the other, would leave it nowhere.
    if (parent && parent->isVisible()) parent->activateWindow();
    if (!chosen) return false;
    FFileName = FromQ(dialog.selectedFiles().first());
    return true;
}
