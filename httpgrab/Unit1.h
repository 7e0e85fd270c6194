// HttpGrab's window: three buttons that each download one fixed file of the sample site into
// the program's folder, and a text box that shows the downloaded page.
#pragma once

#include "indy/IdHTTP.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace Unit1 {

class TForm1 : public TForm {
public:
    TPanel* Panel1;
    TButton* Button1;
    TButton* Button2;
    TButton* Button3;
    TMemo* Memo1;
    TIdHTTP* IdHTTP1;

    // Builds the window and its components from the layout; the form owns all of them.
    explicit TForm1(TComponent* AOwner);

    // Downloads the archive into "Zelvion.zip".
    void Button1Click(TObject* Sender);
    // Downloads the page into "URLText.Txt" and, when that succeeded, shows it in Memo1. A page
    // larger than the page show limit, with a line longer than the line show limit or with more
    // lines than the line count limit, is not shown: the error names it and Memo1 stays as it
    // was.
    void Button2Click(TObject* Sender);
    // Downloads the image into "title02.gif".
    void Button3Click(TObject* Sender);

private:
    // GET of URL into the file FileName, locked for the download. True when the download
    // succeeded; a file that cannot be created (or, when there is one, opened and locked) raises
    // EFCreateError and sends nothing. Without an earlier file of that name the download goes
    // straight into a new one, which keeps the part that arrived when it breaks off; an earlier
    // file is replaced only by a complete download and otherwise stays as it was.
    bool HttpGetToFile(const String& URL, const String& FileName);
};

extern TForm1* Form1;

// The largest page, in bytes, that Button2 puts into Memo1: far more than any real page, and
// far less than what makes the text box give out.
constexpr std::int64_t DefaultPageShowLimit = 16 * 1024 * 1024;
// The longest line, in characters, of a page that Button2 puts into Memo1, counted on the text
// as it would be shown. The text box lays out a wrapped line in time that grows faster than its
// length (a line of 1 MiB takes a second or two, one of 16 MiB minutes), so a page of a few very
// long lines would freeze the window.
constexpr std::int64_t DefaultLineShowLimit = 1024 * 1024;
// The most lines of a page that Button2 puts into Memo1: the text box takes time for every line
// it holds, so a page of millions of short or empty lines would freeze the window too.
constexpr std::int64_t DefaultLineCountLimit = 100000;
// For tests: other limits; 0 goes back to the default.
void SetPageShowLimitForTesting(std::int64_t Bytes);
void SetLineShowLimitForTesting(std::int64_t Characters);
void SetLineCountLimitForTesting(std::int64_t Lines);

// The host (with ":port" where it is not 80) of the sample site: the setting
// HTTPGRAB_SITE_HOST, "localhost" when it is not set or empty.
String SiteHost();

// The local file name for a URL: the text after its last "/", "\" or ":" (all of it when it
// holds none).
String FileNameFromURL(const String& URL);

// The program's folder with its trailing delimiter.
String ProgramFolder();

}  // namespace Unit1
