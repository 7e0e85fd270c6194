#include "Unit1.h"

#include <cstdlib>

#include "rtl/SysUtils.h"

namespace Unit1 {

TForm1* Form1 = nullptr;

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
    // Raises EFCreateError before anything is sent; the file is closed on every way out.
    TFileStream FS(FileName, fmCreate | fmShareExclusive);
    try {
        IdHTTP1->Get(URL, FS);
    } catch (...) {
        Result = false;
    }
    return Result;
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    const String URL = u"http://" + SiteHost() + u"/Brannock/ZipExe/Zelvion.zip";
    HttpGetToFile(URL, ProgramFolder() + FileNameFromURL(URL));
}

void TForm1::Button2Click(TObject* /*Sender*/) {
    const String FileName = ProgramFolder() + u"URLText.Txt";
    if (HttpGetToFile(u"http://" + SiteHost() + u"/index.htm", FileName))
        Memo1->Lines()->LoadFromFile(FileName);
}

void TForm1::Button3Click(TObject* /*Sender*/) {
    const String URL = u"http://" + SiteHost() + u"/Trendal/Image/title02.gif";
    HttpGetToFile(URL, ProgramFolder() + FileNameFromURL(URL));
}

}  // namespace Unit1
