#include "Unit1.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "rtl/ReplacingFile.h"
#include "rtl/SysUtils.h"

namespace Unit1 {

TForm1* Form1 = nullptr;

namespace {

std::int64_t page_show_limit = DefaultPageShowLimit;
std::int64_t line_show_limit = DefaultLineShowLimit;
std::int64_t line_count_limit = DefaultLineCountLimit;

// The lines of a text as the text box shows them (CR LF, a lone CR and a lone LF each end a
// line; a final line end starts no other) and the length of the longest in characters, a
// surrogate pair counting as one.
struct TLineCounts {
    std::int64_t lines = 0;
    std::int64_t longest = 0;
};

TLineCounts CountLines(std::u16string_view Text) {
    TLineCounts counts;
    std::int64_t current = 0;
    bool in_line = false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        if (c == u'\r' || c == u'\n') {
            ++counts.lines;
            counts.longest = std::max(counts.longest, current);
            current = 0;
            in_line = false;
            if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
        } else {
            in_line = true;
            if (c < 0xDC00 || c > 0xDFFF) ++current;
        }
    }
    if (in_line) ++counts.lines;
    counts.longest = std::max(counts.longest, current);
    return counts;
}

// Where a download goes when a file of the target's name is there already: a new file beside
// it, which takes the target's place only once the download is complete, so that a failed
// download leaves the earlier file as it was. Meanwhile the earlier file is held open and
// locked, as a file created for the download would be, and the new file is locked too. A link
// is followed, as writing into it would be: the file it names is replaced.
//
// Where that cannot be done without harm, the download is written into the earlier file itself,
// cut to zero length first, as into a new file (the earlier content is then lost when the
// download fails): when the folder takes no new file (a folder the user may not write to), and
// when the file has other hard links, which a rename would part from it.
const rtl::TReplaceOptions kReplacing{
    .FollowLink = true, .HoldEarlierFile = true, .WriteInPlaceWhereNeeded = true, .Flush = rtl::TReplaceFlush::All};

class TReplacingFileStream : public THandleStream {
public:
    // Raises EFCreateError, naming the target, when the earlier file cannot be opened for
    // writing or locked, or when neither a new file can be made nor the earlier one cut.
    explicit TReplacingFileStream(const String& FileName) : THandleStream(-1), file_name_(FileName) {
        if (const int error_number = file_.Open(rtl::NativePath(FileName), kReplacing); error_number != 0)
            throw EFCreateError(file_name_, error_number);
        FHandle = file_.Handle();
    }

    // The new file takes the earlier one's place (nothing to do when the download went into the
    // earlier file). Raises EWriteError when it cannot; the earlier file then stays.
    void Commit() {
        const int error_number = file_.Commit();
        FHandle = file_.Handle();
        if (error_number != 0)
            throw EWriteError(u"ファイル \"" + file_name_ + u"\" を置き換えられません。" +
                              rtl::SysErrorMessage(error_number));
    }

private:
    String file_name_;
    rtl::TReplacingFile file_;  // closes the files, and removes the new one unless it took the place
};

// True when a file (or a link to one) of exactly that name is there.
bool FileIsThere(const String& FileName) {
    struct stat st;
    return ::stat(rtl::NativePath(FileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void SetPageShowLimitForTesting(std::int64_t Bytes) { page_show_limit = Bytes > 0 ? Bytes : DefaultPageShowLimit; }

void SetLineShowLimitForTesting(std::int64_t Characters) {
    line_show_limit = Characters > 0 ? Characters : DefaultLineShowLimit;
}

void SetLineCountLimitForTesting(std::int64_t Lines) { line_count_limit = Lines > 0 ? Lines : DefaultLineCountLimit; }

String SiteHost() {
    const char* v = std::getenv("HTTPGRAB_SITE_HOST");
    if (v == nullptr || *v == 0) return u"localhost";
    return rtl::FromUtf8(v);
}

String FileNameFromURL(const String& URL) {
    // Every "/" counts as "\"; the name is what follows the last "\" or ":".
    const std::size_t last = URL.find_last_of(u"/\\:");
    return last == String::npos ? URL : URL.substr(last + 1);
}

String ProgramFolder() { return ExtractFilePath(rtl::ProgramFilePath()); }

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    // The layout.
    SetName(u"Form1");
    SetCaption(u"Form1");
    SetBorderStyle(TFormBorderStyle::bsSizeable);
    SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
    SetPosition(TPosition::poScreenCenter);
    SetScaled(false);
    SetColor(clBtnFace);
    Font()->SetName(u"Tahoma");
    Font()->SetHeight(-11);
    Font()->SetColor(clWindowText);
    Font()->SetCharset(DEFAULT_CHARSET);
    SetClientWidth(342);
    SetClientHeight(305);

    Panel1 = new TPanel(this);
    Panel1->SetName(u"Panel1");
    Panel1->SetParent(this);
    Panel1->SetBounds(0, 0, 342, 92);
    Panel1->SetAlign(TAlign::alTop);
    Panel1->SetBevelOuter(TBevelCut::bvNone);
    Panel1->SetCaption(u"");
    Panel1->SetTabOrder(0);

    auto button = [this](const String& name, int top, int tab_order, void (TForm1::*handler)(TObject*)) {
        auto* b = new TButton(this);
        b->SetName(name);
        b->SetParent(Panel1);
        b->SetBounds(18, top, 75, 25);
        b->SetCaption(name);
        b->SetTabOrder(tab_order);
        b->OnClick = [this, handler](TObject* Sender) { (this->*handler)(Sender); };
        return b;
    };
    Button1 = button(u"Button1", 7, 0, &TForm1::Button1Click);
    Button2 = button(u"Button2", 34, 1, &TForm1::Button2Click);
    Button3 = button(u"Button3", 61, 2, &TForm1::Button3Click);

    Memo1 = new TMemo(this);
    Memo1->SetName(u"Memo1");
    Memo1->SetParent(this);
    Memo1->SetBounds(0, 92, 342, 213);
    Memo1->SetAlign(TAlign::alClient);
    Memo1->Font()->SetCharset(SHIFTJIS_CHARSET);
    Memo1->Font()->SetColor(clWindowText);
    Memo1->Font()->SetHeight(-13);
    Memo1->Font()->SetName(u"ＭＳ ゴシック");
    Memo1->Font()->SetStyle(TFontStyles{});
    Memo1->Lines()->Clear();
    Memo1->Lines()->Add(u"Memo1");
    Memo1->SetScrollBars(TScrollStyle::ssBoth);
    Memo1->SetWordWrap(true);
    Memo1->SetTabOrder(1);

    IdHTTP1 = new TIdHTTP(this);
    IdHTTP1->SetName(u"IdHTTP1");
    IdHTTP1->SetAllowCookies(true);
    IdHTTP1->SetHandleRedirects(false);
    IdHTTP1->SetProtocolVersion(TIdHTTPProtocolVersion::pv1_1);
    IdHTTP1->Request().Accept = u"text/html, */*";
    IdHTTP1->Request().UserAgent = u"Mozilla/3.0 (compatible; Indy Library)";
}

bool TForm1::HttpGetToFile(const String& URL, const String& FileName) {
    bool Result = true;
    // Either way the target is created or opened, and locked, before anything is sent, or
    // EFCreateError is raised; the files are closed on every way out.
    if (!FileIsThere(FileName)) {
        // Nothing to lose: the download goes straight into the new file, and a download that
        // breaks off leaves the part that arrived. What killed runs left beside it goes first
        // (the replacing stream does that itself).
        rtl::RemoveLeftTemporaryFilesOf(rtl::NativePath(FileName), kReplacing);
        TFileStream FS(FileName, fmCreate | fmShareExclusive);
        try {
            IdHTTP1->Get(URL, FS);
        } catch (...) { Result = false; }
        return Result;
    }
    TReplacingFileStream FS(FileName);
    try {
        IdHTTP1->Get(URL, FS);
        FS.Commit();
    } catch (...) { Result = false; }
    return Result;
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    const String URL = u"http://" + SiteHost() + u"/Brannock/ZipExe/Zelvion.zip";
    HttpGetToFile(URL, ProgramFolder() + FileNameFromURL(URL));
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    const String FileName = ProgramFolder() + u"URLText.Txt";
    if (!HttpGetToFile(u"http://" + SiteHost() + u"/index.htm", FileName)) return;
    // A page too large for the text box stays in its file, and the box as it was.
    TFileStream Page(FileName, fmOpenRead | fmShareDenyWrite);
    const std::int64_t Size = Page.Size();
    if (Size > page_show_limit)
        throw Exception(rtl::Format(u"ページ \"%s\" は %s バイトあり、表示できる大きさ (%s バイト) を超えています。",
                                    {FileName, IntToStr(Size), IntToStr(page_show_limit)}));
    // The lines are counted on the text as it would be shown, decoded as the text box reads it.
    std::string Bytes(static_cast<std::size_t>(Size), '\0');
    std::size_t Got = 0;
    while (Got < Bytes.size()) {
        const std::int64_t n = Page.Read(Bytes.data() + Got, static_cast<std::int64_t>(Bytes.size() - Got));
        if (n <= 0) break;
        Got += static_cast<std::size_t>(n);
    }
    Bytes.resize(Got);
    TEncoding Found;
    const String Text = TStrings::DecodeBytes(Bytes, &Found);
    const TLineCounts Counts = CountLines(Text);
    if (Counts.longest > line_show_limit)
        throw Exception(rtl::Format(u"ページ \"%s\" には %s 文字を超える行があり、表示できません。",
                                    {FileName, IntToStr(line_show_limit)}));
    if (Counts.lines > line_count_limit)
        throw Exception(rtl::Format(u"ページ \"%s\" は %s 行あり、表示できる行数 (%s 行) を超えています。",
                                    {FileName, IntToStr(Counts.lines), IntToStr(line_count_limit)}));
    Memo1->Lines()->SetText(Text);
    Memo1->Lines()->SetEncoding(Found);
}

void TForm1::Button3Click(TObject* /*Sender*/) {
    const String URL = u"http://" + SiteHost() + u"/Trendal/Image/title02.gif";
    HttpGetToFile(URL, ProgramFolder() + FileNameFromURL(URL));
}

}  // namespace Unit1
