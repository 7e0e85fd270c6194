#include "PostDeltaUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>

#include "ListUnpacking.h"
#include "archiver/vkArchieverLZH.h"
#include "rtl/BlockingCall.h"
#include "rtl/ReplacingFile.h"
#include "rtl/SysUtils.h"
#include "urlmon/UrlMon.h"
#include "urlmon/WinInet.h"
#include "zipextract/ZipExtract.h"

namespace PostDeltaUnit {

TForm1* Form1 = nullptr;

namespace {

const String kSchemaFileName = u"schema.ini";

void SetLayoutFont(TFont* font, const String& name, int height, TColor color) {
    font->SetName(name);
    font->SetCharset(SHIFTJIS_CHARSET);
    font->SetColor(color);
    font->SetHeight(height);
    font->SetStyle({});
}

// `key` clicks the button from the keyboard, wherever the focus is (see TSpeedButton::ShortCut).
TSpeedButton* NewSpeedButton(TForm1* form, int left, const String& caption, int width, const String& key,
                             void (TForm1::*handler)(TObject*)) {
    auto* b = new TSpeedButton(form);
    b->SetParent(form);
    b->SetBounds(left, 55, width, 24);
    b->SetCaption(caption);
    b->SetShortCut(key);
    b->OnClick = [form, handler](TObject* Sender) { (form->*handler)(Sender); };
    return b;
}

TMenuItem* NewMenuItem(TForm1* form, TPopupMenu* menu, const String& caption, void (TForm1::*handler)(TObject*)) {
    auto* item = new TMenuItem(form);
    item->SetCaption(caption);
    item->OnClick = [form, handler](TObject* Sender) { (form->*handler)(Sender); };
    menu->Add(item);
    return item;
}

// The file `source` copied byte for byte to `target` through a new file beside it that takes
// its place only once it is whole; a link at the target is followed, as saving into it would.
void CopyFileReplacing(const String& source, const String& target) {
    TFileStream in(source, fmOpenRead | fmShareDenyWrite);
    rtl::TReplacingFile out;
    if (const int error_number = out.Open(rtl::NativePath(target), {.FollowLink = true}); error_number != 0)
        throw EFCreateError(target, error_number);
    bool read_failed = false;
    if (const int error_number = out.WriteFrom(in.Handle(), &read_failed); error_number != 0) {
        if (read_failed)
            throw EReadError(u"ファイル \"" + source + u"\" を読めません。" + rtl::SysErrorMessage(error_number));
        throw EWriteError(u"ファイル \"" + target + u"\" に書き込めません。" + rtl::SysErrorMessage(error_number));
    }
    if (const int error_number = out.Commit(); error_number != 0)
        throw EWriteError(u"ファイル \"" + target + u"\" を置き換えられません。" + rtl::SysErrorMessage(error_number));
}

struct TColumnLayout {
    const char16_t* title;
    int width;
};
constexpr TColumnLayout kColumns[] = {
    {u"郵便番号", 100},
    {u"都道府県名", 100},
    {u"市区町村名", 190},
    {u"町域名", 260},
};

// The grid binds its columns by these names: the schema's names of fields 3, 7, 8 and 9.
constexpr const char16_t* kFieldNames[] = {u"郵便番号", u"都道府県名", u"市区町村名", u"町域名"};

std::function<void()>& DisplayHook() {
    static std::function<void()> hook;
    return hook;
}

// The query that reads the change list `FileName`: its table name is the file's name with each
// "." turned into "#".
String ListQuery(const String& FileName) {
    String table = FileName;
    std::replace(table.begin(), table.end(), u'.', u'#');
    return u"select * from " + table;
}

// `name` in the program's folder.
String InAppDir(const String& app_dir, const String& name) { return IncludeTrailingPathDelimiter(app_dir) + name; }

}  // namespace

const std::vector<String>& SchemaTemplate() {
    static const std::vector<String> lines = {
        u"[]",
        u"ColNameHeader=False",
        u"MaxScanRows=0",
        u"Format=CsvDelimited",
        u"Col1=AAA Char Width 5",
        u"Col2=BBB Char Width 5",
        u"Col3=郵便番号 Char Width 7",
        u"Col4=CCC Char Width 5",
        u"Col5=DDD Char Width 5",
        u"Col6=EEE Char Width 5",
        u"Col7=都道府県名 Char Width 20",
        u"Col8=市区町村名 Char Width 50",
        u"Col9=町域名 Char Width 100",
    };
    return lines;
}

void SetDisplayHookForTesting(std::function<void()> hook) { DisplayHook() = std::move(hook); }

namespace {
long long g_unpack_limit = kUnpackLimit;
}

void SetUnpackLimitForTesting(long long bytes) { g_unpack_limit = bytes > 0 ? bytes : kUnpackLimit; }

String DownloadHost() {
    const char* host = std::getenv("POSTDELTA_DOWNLOAD_HOST");
    if (!host || !*host) return u"www.post.japanpost.jp";
    return rtl::FromUtf8(host);
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    // The window.
    SetCaption(u"Form1");
    SetScaled(false);
    SetBorderStyle(TFormBorderStyle::bsSingle);
    SetBorderIcons({TBorderIcon::biSystemMenu});
    SetPosition(TPosition::poMainFormCenter);
    SetColor(clBtnFace);
    SetLayoutFont(Font(), u"ＭＳ Ｐゴシック", -12, clWindowText);
    SetClientWidth(696);
    SetClientHeight(532);
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };

    // The controls, in creation order.
    // The keys: F5 fetches anew, Ctrl+1 and Ctrl+2 show the lists in the buttons' order, Ctrl+W
    // closes the window; the grid uses none of them.
    Button1 = NewSpeedButton(this, 8, u"更新データ取得", 130, u"F5", &TForm1::Button1Click);
    Button2 = NewSpeedButton(this, 144, u"廃止データ表示", 130, u"Ctrl+1", &TForm1::Button2Click);
    Button3 = NewSpeedButton(this, 280, u"追加データ表示", 130, u"Ctrl+2", &TForm1::Button3Click);
    Button999 = NewSpeedButton(this, 601, u"閉じる", 75, u"Ctrl+W", &TForm1::Button999Click);
    // Clicked (or its key pressed) while a retrieval waits, 閉じる ends the wait and closes the window
    // right after it.
    Button999->SetEndsWait(true);

    pnlCaption = new TPanel(this);
    pnlCaption->SetParent(this);
    pnlCaption->SetBounds(0, 0, 696, 41);
    pnlCaption->SetAlign(TAlign::alTop);
    pnlCaption->SetBevelOuter(TBevelCut::bvNone);
    pnlCaption->SetCaption(u"郵便番号簿\u3000\u3000更新データ取得");
    pnlCaption->SetAlignment(TAlignment::taCenter);
    pnlCaption->SetColor(8421440);
    pnlCaption->SetParentBackground(false);
    pnlCaption->SetParentFont(false);
    SetLayoutFont(pnlCaption->Font(), u"ＭＳ ゴシック", -17, clWhite);
    pnlCaption->SetTabOrder(0);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->SetParent(this);
    StatusBar1->SetBounds(0, 510, 696, 22);
    StatusBar1->SetAlign(TAlign::alBottom);
    TStatusPanel* count_panel = StatusBar1->Panels()->Add();
    count_panel->SetWidth(120);
    count_panel->SetAlignment(TAlignment::taCenter);
    TStatusPanel* date_panel = StatusBar1->Panels()->Add();
    date_panel->SetWidth(50);
    date_panel->SetAlignment(TAlignment::taLeftJustify);

    DBGrid1 = new TDBGrid(this);
    DBGrid1->SetParent(this);
    DBGrid1->SetBounds(1, 93, 690, 413);
    DBGrid1->SetOptions({TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
                         TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs,
                         TDBGridOption::dgRowSelect, TDBGridOption::dgConfirmDelete, TDBGridOption::dgCancelOnExit});
    SetLayoutFont(DBGrid1->TitleFont(), u"ＭＳ Ｐゴシック", -12, clWindowText);
    DBGrid1->SetTabOrder(2);
    for (const TColumnLayout& c : kColumns) {
        TColumn* column = DBGrid1->Columns()->Add();
        column->Title()->SetCaption(c.title);
        column->Title()->SetAlignment(TAlignment::taCenter);
        column->SetWidth(c.width);
        column->SetVisible(true);
        column->SetExpanded(false);
    }

    ADOQuery1 = new TADOQuery(this);
    DataSource1 = new TDataSource(this);
    DataSource1->SetDataSet(ADOQuery1);
    ADOConnection1 = new TADOConnection(this);
    ADOConnection1->SetMode(TConnectMode::cmRead);
    DBGrid1->SetDataSource(DataSource1);

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->OnPopup = [this](TObject* Sender) { PopupMenu1Popup(Sender); };
    mnuCopyAllRows = NewMenuItem(this, PopupMenu1, u"すべての行をコピー", &TForm1::mnuCopyAllRowsClick);
    mnuSaveAs = NewMenuItem(this, PopupMenu1, u"名前を付けて保存…", &TForm1::mnuSaveAsClick);
    DBGrid1->SetPopupMenu(PopupMenu1);
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->SetTitle(u"名前を付けて保存");
    SaveDialog1->SetOptions({TOpenOption::ofOverwritePrompt});

    pnlCaption->SetName(u"pnlCaption");
    StatusBar1->SetName(u"StatusBar1");
    ADOQuery1->SetName(u"ADOQuery1");
    Button1->SetName(u"Button1");
    Button2->SetName(u"Button2");
    Button3->SetName(u"Button3");
    Button999->SetName(u"Button999");
    DataSource1->SetName(u"DataSource1");
    ADOConnection1->SetName(u"ADOConnection1");
    DBGrid1->SetName(u"DBGrid1");
    PopupMenu1->SetName(u"PopupMenu1");
    mnuCopyAllRows->SetName(u"mnuCopyAllRows");
    mnuSaveAs->SetName(u"mnuSaveAs");
    SaveDialog1->SetName(u"SaveDialog1");
}

TForm1::~TForm1() {
    // The grid lets go of its data source before the owned components are freed, the data
    // source (created after the grid) first among them.
    DBGrid1->SetDataSource(nullptr);
    DBGrid1->SetPopupMenu(nullptr);
    delete SL;
    SL = nullptr;
}

void TForm1::Button999Click(TObject*) { Close(); }

void TForm1::Button1Click(TObject*) {
    StatusBar1->Panels()->Items(0)->SetText(u"");
    StatusBar1->Panels()->Items(1)->SetText(u"");

    Screen->SetCursor(crSQLWait);
    bool ok = false;
    {
        // Also when an error from the archiver component ends the retrieval early; the display
        // buttons then keep their state.
        struct CursorBack {
            ~CursorBack() { Screen->SetCursor(crDefault); }
        } cursor_back;

        const String A = InAppDir(AppDir, AddLZHfileName);
        const HRESULT first = FetchFile(DLSiteURL + AddLZHfileName, A);
        // A close asked meanwhile: every download and unpacking after it fails at once, making
        // nothing in the program's folder (rtl/BlockingCall.h).
        ok = first == S_OK && !rtl::BlockingCallsAbandoned();
        // The LZH folder does not publish the archive: not found there, or a page that stands
        // in for it. Any other failure is the network's, and asking elsewhere would not help.
        bool unpublished = first == INET_E_OBJECT_NOT_FOUND;
        if (ok && NotAnLZHArchive(A)) {
            DeleteFile(A);
            ok = false;
            unpublished = true;
        }
        if (ok) {
            const String D = InAppDir(AppDir, DelLZHFileName);
            DownloadFile(DLSiteURL + DelLZHFileName, D);  // whatever came of it, both are unpacked
            UnpackArchive(A, AddCSVFileName);
            UnpackArchive(D, DelCSVFileName);
        } else if (unpublished) {
            ok = RetrieveZipArchives();
        }
    }

    // The first archive that arrived alone decides, LZH or ZIP.
    Button2->SetEnabled(ok);
    Button3->SetEnabled(ok);
}

bool TForm1::DownloadFile(const String& URL, const String& FileName) { return FetchFile(URL, FileName) == S_OK; }

HRESULT TForm1::FetchFile(const String& URL, const String& FileName) {
    try {
        DeleteUrlCacheEntryW(URL.c_str());
        return URLDownloadToFileW(nullptr, URL.c_str(), FileName.c_str(), 0, nullptr);
    } catch (...) { return E_FAIL; }
}

bool TForm1::NotAnLZHArchive(const String& FileName) {
    try {
        std::unique_ptr<TvkArchieverLZH> archiver(new TvkArchieverLZH(this));
        return archiver->NotAnArchive(FileName);
    } catch (...) {
        return false;  // the unpacking that follows meets the same error and reports it
    }
}

bool TForm1::RetrieveZipArchives() {
    const String A = InAppDir(AppDir, AddZIPFileName);
    if (!DownloadFile(DLZipSiteURL + AddZIPFileName, A) || rtl::BlockingCallsAbandoned()) return false;
    const String D = InAppDir(AppDir, DelZIPFileName);
    DownloadFile(DLZipSiteURL + DelZIPFileName, D);  // whatever came of it, both are unpacked
    UnpackZipArchive(A, AddCSVFileName);
    UnpackZipArchive(D, DelCSVFileName);
    return true;
}

void TForm1::UnpackArchive(const String& FileName, const String& ListName) {
    const String dest = ExtractFileDir(rtl::ProgramFilePath());
    // The archive comes from the network: it is unpacked into a folder of its own, and only its
    // list comes out of there.
    UnpackOnlyList(dest, ListName, [&](const String& PrivateFolder) {
        std::unique_ptr<TvkArchieverLZH> archiver(new TvkArchieverLZH(this));
        // What the members claim bounds what the library writes for each of them: an archive
        // that claims more than the bound in all, or whose listing cannot be read whole, is not
        // unpacked, as one whose unpacking failed.
        const long long claimed = archiver->ListedOriginalSize(FileName);
        if (claimed < 0 || claimed > g_unpack_limit) return;
        String message;
        archiver->UnPackFiles(FileName, PrivateFolder, message);
    });
}

void TForm1::UnpackZipArchive(const String& FileName, const String& ListName) {
    const String dest = ExtractFileDir(rtl::ProgramFilePath());
    UnpackOnlyList(dest, ListName, [&](const String& PrivateFolder) {
        // The cause is not shown, as the LZH library's message is not.
        zipextract::ExtractMember(FileName, ListName, PrivateFolder);
    });
}

void TForm1::Button2Click(TObject*) {
    ShowChangeList(DelCSVFileName, u"削除数\u3000", u"yyyy年mm月dd日更新データ(廃止分)");
}

void TForm1::Button3Click(TObject*) {
    ShowChangeList(AddCSVFileName, u"追加数\u3000", u"yyyy年mm月dd日更新データ(追加分)");
}

void TForm1::ShowChangeList(const String& FileName, const String& CountLabel, const String& DatePattern) {
    StatusBar1->Panels()->Items(0)->SetText(u"");
    StatusBar1->Panels()->Items(1)->SetText(u"");

    Screen->SetCursor(crSQLWait);
    struct CursorBack {
        ~CursorBack() { Screen->SetCursor(crDefault); }
    } cursor_back;

    // The section for this file replaces line 1 of the schema as it is on disk; the other lines
    // go back as they were read, in the encoding they were read in.
    if (!SL) SL = new TStringList();  // a desktop shutdown that was called off freed it
    const String schema = InAppDir(AppDir, kSchemaFileName);
    SL->LoadFromFile(schema);
    SL->Put(0, u"[" + FileName + u"]");
    SL->SaveToFile(schema);

    ADOConnection1->SetConnected(false);
    ADOConnection1->SetConnectionString(u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=" + AppDir);
    ADOConnection1->SetConnected(true);

    ADOQuery1->DisableControls();
    {
        struct ControlsBack {
            TADOQuery* query;
            ~ControlsBack() { query->EnableControls(); }
        } controls_back{ADOQuery1};
        ADOQuery1->Close();
        ADOQuery1->SQL()->Clear();
        ADOQuery1->SQL()->Add(ListQuery(FileName));
        ADOQuery1->Open();
        ADOQuery1->First();
    }

    if (DisplayHook()) DisplayHook()();
    CSVFileDate = GetFileDay(InAppDir(AppDir, FileName));
    StatusBar1->Panels()->Items(0)->SetText(CountLabel + IntToStr(ADOQuery1->RecordCount()));
    StatusBar1->Panels()->Items(1)->SetText(u"\u3000" + FormatDateTime(DatePattern, CSVFileDate));
}

String TForm1::ShownListName() {
    if (!ADOQuery1->Active() || ADOQuery1->SQL()->Count() != 1) return String();
    for (const String* name : {&DelCSVFileName, &AddCSVFileName})
        if (ADOQuery1->SQL()->Get(0) == ListQuery(*name)) return *name;
    return String();
}

void TForm1::PopupMenu1Popup(TObject*) {
    const bool shown = !ShownListName().empty();
    mnuCopyAllRows->SetEnabled(shown);
    mnuSaveAs->SetEnabled(shown);
}

void TForm1::mnuCopyAllRowsClick(TObject*) {
    if (!ShownListName().empty()) DBGrid1->CopyAllRows();
}

void TForm1::mnuSaveAsClick(TObject*) {
    const String list = ShownListName();
    if (list.empty()) return;
    SaveDialog1->SetFileName(list);
    if (!SaveDialog1->Execute()) return;
    CopyFileReplacing(InAppDir(AppDir, list), SaveDialog1->FileName());
}

TDateTime TForm1::GetFileDay(const String& FileName) {
    if (!FileExists(FileName)) return 0;
    struct stat st {};
    bool known = false;
    try {
        // Read with other readers only, so that no writer changes the file under the look-up.
        TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        known = fstat(file.Handle(), &st) == 0;
    } catch (const EFOpenError&) {
        // A file that is there but cannot be opened (no read access, a writer holds it) still
        // has a day: the one the folder gives for its last write.
        known = stat(rtl::NativePath(rtl::ResolveNameCase(FileName)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    if (!known) return 0;  // gone meanwhile
    const time_t t = st.st_mtim.tv_sec;
    struct tm local {};
    localtime_r(&t, &local);
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void TForm1::FormCreate(TObject*) {
    ADOConnection1->SetMode(TConnectMode::cmRead);
    ADOConnection1->SetKeepConnection(false);
    ADOConnection1->SetConnected(false);
    ADOConnection1->SetLoginPrompt(false);

    ADOQuery1->SetConnection(ADOConnection1);

    for (int i = 0; i < 4; ++i) DBGrid1->Columns()->Items(i)->SetFieldName(kFieldNames[i]);

    AppDir = ExtractFileDir(rtl::ProgramFilePath());

    // A schema file that cannot be written is reported once the window is otherwise complete:
    // the names and the disabled display buttons do not depend on it, and a window left without
    // them would offer buttons that have nothing to work with.
    std::exception_ptr schema_error;
    SL = new TStringList();
    for (const String& line : SchemaTemplate()) SL->Add(line);
    try {
        SL->SaveToFile(InAppDir(AppDir, kSchemaFileName));
    } catch (const Exception&) { schema_error = std::current_exception(); }

    DLSiteURL = u"http://" + DownloadHost() + u"/zipcode/dl/kogaki/lzh/";
    DLZipSiteURL = DLSiteURL.substr(0, DLSiteURL.size() - 4) + u"zip/";

    const String yymm = FormatDateTime(u"yymm", IncMonth(Now(), -1));
    AddLZHfileName = u"add_" + yymm + u".lzh";
    DelLZHFileName = u"del_" + yymm + u".lzh";
    AddCSVFileName = u"ADD_" + yymm + u".CSV";
    DelCSVFileName = u"DEL_" + yymm + u".CSV";
    AddZIPFileName = u"add_" + yymm + u".zip";
    DelZIPFileName = u"del_" + yymm + u".zip";

    Button2->SetEnabled(false);
    Button3->SetEnabled(false);

    if (schema_error) std::rethrow_exception(schema_error);
}

void TForm1::FormCloseQuery(TObject*, bool&) {
    delete SL;
    SL = nullptr;

    ADOConnection1->SetConnected(false);

    // The LZH archives and the lists, then the ZIP archives that stood in for the LZH ones. Each
    // deletion is tried whatever became of the one before; a name that was never set names
    // nothing.
    for (const String* name :
         {&AddLZHfileName, &DelLZHFileName, &AddCSVFileName, &DelCSVFileName, &AddZIPFileName, &DelZIPFileName})
        if (!name->empty()) DeleteFile(InAppDir(AppDir, *name));
}

}  // namespace PostDeltaUnit
