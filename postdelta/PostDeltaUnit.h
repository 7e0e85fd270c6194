// PostDelta's main window: the monthly change lists of the postal-code register, fetched into
// the program's folder and shown in a read-only grid.
#pragma once

#include <functional>
#include <vector>

#include "ado/ADODB.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/DBGrids.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"

namespace PostDeltaUnit {

class TForm1 : public TForm {
public:
    // The window's controls and database objects, created from the layout.
    TPanel* pnlCaption = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TADOQuery* ADOQuery1 = nullptr;
    TSpeedButton* Button1 = nullptr;
    TSpeedButton* Button2 = nullptr;
    TSpeedButton* Button3 = nullptr;
    TSpeedButton* Button999 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TADOConnection* ADOConnection1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    // The grid's context menu (right click, the menu key): every row of the list on view to the
    // clipboard, and the list's file saved under a name the user chooses (SaveDialog1). Both
    // entries are disabled while no list is on view.
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* mnuCopyAllRows = nullptr;
    TMenuItem* mnuSaveAs = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;

    // The program's folder, without a trailing delimiter (the root folder keeps it).
    String AppDir;
    // The download folder's address, ending with "/".
    String DLSiteURL;
    // Last month's working files, bare names: "del_yymm.lzh", "add_yymm.lzh", "DEL_yymm.CSV",
    // "ADD_yymm.CSV". Fixed when the window is created.
    String DelLZHFileName;
    String AddLZHfileName;
    String DelCSVFileName;
    String AddCSVFileName;
    // Where the same lists are published as ZIP archives: DLSiteURL with its last folder "lzh/"
    // replaced by "zip/", and the archives' names there, "add_yymm.zip" and "del_yymm.zip" (the
    // same yymm). Asked only when the LZH folder does not publish the added codes' archive.
    String DLZipSiteURL;
    String AddZIPFileName;
    String DelZIPFileName;
    // The date of the list on view.
    TDateTime CSVFileDate = 0;
    // The lines of "schema.ini"; created by FormCreate, freed by FormCloseQuery.
    TStringList* SL = nullptr;

    // Loads the layout; FormCreate runs afterwards (TApplication::CreateForm, vcl::NewForm).
    explicit TForm1(TComponent* AOwner);
    ~TForm1() override;

    void Button999Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    void PopupMenu1Popup(TObject* Sender);
    void mnuCopyAllRowsClick(TObject* Sender);
    // Copies the list's file, byte for byte, to the name chosen in SaveDialog1 (offered under its
    // own name): through a new file beside the target that takes its place only once it is
    // whole. An error goes to the standard error box; the target is then as it was.
    void mnuSaveAsClick(TObject* Sender);

private:
    friend struct TForm1TestAccess;
    // Fetches the address `URL` into the file `FileName` (a full path), fetching anew rather
    // than from any cache. True only when the download succeeded; any error counts as a failure
    // and is not reported.
    bool DownloadFile(const String& URL, const String& FileName);
    // DownloadFile with the download's result: S_OK, the failure's HRESULT, or E_FAIL for an
    // error raised inside the download.
    HRESULT FetchFile(const String& URL, const String& FileName);
    // True only when the archiver library, asked by a component owned by this window, says that
    // the file `FileName` holds no LZH archive. Any error on the way counts as "it may be one".
    bool NotAnLZHArchive(const String& FileName);
    // Fetches the ZIP archives from DLZipSiteURL as Button1Click fetches the LZH ones (the
    // abolished codes' archive only when the added codes' arrived) and unpacks both; true when
    // the added codes' archive arrived.
    bool RetrieveZipArchives();
    // Unpacks the archive `FileName` (a full path) with an archiver component owned by this
    // window into a private folder inside the program's folder, and lets only the list
    // `ListName` found there out into the program's folder (UnpackOnlyList). Whether it worked is
    // not examined; an error raised by the component passes on, the component freed and the
    // private folder removed.
    void UnpackArchive(const String& FileName, const String& ListName);
    // The same for a ZIP archive: the member `ListName` alone is extracted (zipextract), into a
    // private folder from which UnpackOnlyList lets it out. Whether it worked is not examined.
    void UnpackZipArchive(const String& FileName, const String& ListName);
    // The local calendar day on which the file at `FileName` was last written (time of day
    // zero); 0 when no file is there (a folder does not count).
    TDateTime GetFileDay(const String& FileName);
    // Shows the change list `FileName` (a bare name in AppDir) in the grid, its row count after
    // `CountLabel` in status panel 0 and its day by `DatePattern` in panel 1. Errors are not
    // caught; the cursor and the query's controls are restored on every exit.
    void ShowChangeList(const String& FileName, const String& CountLabel, const String& DatePattern);
    // The bare name of the change list the grid shows (the one the open query reads); empty
    // while none is on view.
    String ShownListName();
};

extern TForm1* Form1;

// The 13 lines of the text driver's schema for a change list; the first, "[]", is replaced by
// the section of the list on view before each display.
const std::vector<String>& SchemaTemplate();

// Runs `hook` in each list display between the query's opening and the look-up of the change
// file's day (tests: a file that goes away meanwhile, the cursor while the list is read); an
// empty function removes it.
void SetDisplayHookForTesting(std::function<void()> hook);

// The most that the members of one downloaded LZH archive may claim, their original sizes
// summed, for it to be unpacked at all: 256 MiB, as for a ZIP archive's list.
constexpr long long kUnpackLimit = 256ll << 20;

// Tests only: a smaller bound for LZH unpacking; 0 goes back to kUnpackLimit.
void SetUnpackLimitForTesting(long long bytes);

// The download host: POSTDELTA_DOWNLOAD_HOST, or www.post.japanpost.jp when it is unset or empty.
// It may carry ":port".
String DownloadHost();

}  // namespace PostDeltaUnit
