// The desktop's common dialogs.
#pragma once

#include <functional>

#include "vcl/Controls.h"

enum class TOpenOption { ofOverwritePrompt };
using TOpenOptions = TSet<TOpenOption>;

// The dialog in which the user names a file to save into (QFileDialog: the desktop's own where
// the desktop offers one). Options: ofOverwritePrompt, on by default, makes the dialog ask before
// a file that is there may be chosen.
class TSaveDialog : public TComponent {
public:
    explicit TSaveDialog(TComponent* AOwner) : TComponent(AOwner) {}

    // The name offered, and once Execute returned true the full path chosen.
    const String& FileName() const { return FFileName; }
    void SetFileName(const String& v) { FFileName = v; }
    // The folder the dialog opens in; empty: the user's home folder.
    const String& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const String& v) { FInitialDir = v; }
    const String& Title() const { return FTitle; }
    void SetTitle(const String& v) { FTitle = v; }
    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions v) { FOptions = v; }

    // Shows the dialog, modal over the owner's window (the owner a form or one of its controls),
    // and returns whether the user chose a file; only then FileName changes.
    bool Execute();

private:
    String FFileName;
    String FInitialDir;
    String FTitle;
    TOpenOptions FOptions{TOpenOption::ofOverwritePrompt};
};

namespace vcl {

// Makes TSaveDialog::Execute ask `hook` instead of the user: it may set the dialog's FileName
// and returns what Execute returns. An empty function shows the dialog again.
void SetSaveDialogHookForTesting(std::function<bool(TSaveDialog& Dialog)> hook);

}  // namespace vcl
