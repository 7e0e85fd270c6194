// The LZH archiver component: packs files and folders into an LZH archive, extracts an archive
// into a folder and turns an archive into a self-extracting program, by handing command lines
// to the archiver library UNLHA32.DLL, which it loads when created and releases when freed.
#pragma once

#include "rtl/Classes.h"
#include "rtl/System.h"
#include "rtl/Windows.h"

// Every operation answers whether the command could be handed to the library and the call came
// back; the library's own verdict reaches the caller only as text in AMsg. An operation that
// stops before reaching the library leaves AMsg unchanged. A component whose library did not
// load answers False (GetVersion: empty text) and raises nothing.
class TvkArchieverLZH : public TComponent {
public:
    // Loads UNLHA32.DLL (the program's folder first) and, when it loaded, takes the owner's
    // window handle, binds the library's four entry points for the whole process and hands the
    // window to the library. Never fails for want of the library.
    // The owner is expected to be a windowed control (asking for its handle creates its
    // window). Any other owner, or none, has no window to give: the library then gets 0, "no
    // owner window", at creation and with every command.
    explicit TvkArchieverLZH(TComponent* AOwner);
    // Releases the library. The owner window given to the library is left as it is.
    ~TvkArchieverLZH() override;

    // Packs the entries of SrcPathList into the archive DestFile. One entry that is a folder is
    // packed whole; one file (or one path that does not exist) is packed by name from its
    // folder. Two or more entries are packed relative to their deepest common folder, and the
    // list is rewritten in place to the paths relative to it.
    bool PackFiles(TStrings& SrcPathList, const String& DestFile, String& AMsg);
    // Packs one file or folder into the archive DestPath, as the list form does for one entry.
    bool PackFiles(const String& SrcPath, const String& DestPath, String& AMsg);
    // Extracts the archive SrcPath into the folder DestPath.
    bool UnPackFiles(const String& SrcPath, const String& DestPath, String& AMsg);
    // Makes a self-extracting program of the existing archive SrcPath, named by the name part
    // of DestPath (the archive's name with ".EXE" when that is blank). A non-empty AutoRunFile
    // is first added to the archive as the command to run after extraction, through a control
    // file "$" written beside the archive and deleted again in every case; a file of that name
    // that was there before is set aside meanwhile and put back. False without any call when
    // SrcPath is not an existing file; no self-extracting call after a failed add. An error
    // writing the control file passes on to the caller.
    bool MakeSFX(const String& SrcPath, const String& DestPath, const String& AutoRunFile, String& AMsg);
    // Asks the library to list the archive ArcFile and answers True only when the library says
    // that the file holds no LZH archive (its error 3: no archive header anywhere in it). A file
    // it lists, any other error (a damaged archive, a file that cannot be opened), a library that
    // did not load and a call that did not come back all answer False. Nothing is written.
    bool NotAnArchive(const String& ArcFile);
    // Asks the library to list the archive ArcFile and answers the sum of the original sizes
    // its members claim, as the listing's last line states it; each member's line is summed
    // as well and must give the same (a sum past 64 bits is not taken). -1 when the library
    // reports an error, the listing did not fit the output the library is given, any of it
    // cannot be read as a listing, a library that did not load or a call that did not come
    // back. Nothing is written.
    long long ListedOriginalSize(const String& ArcFile);
    // "Ver. " and the library's version (e.g. "Ver. 2.68", "Ver. 2.7", "Ver. 3", with the
    // user's decimal separator); empty when the library or its version entry is missing or the
    // call fails.
    String GetVersion();

private:
    HWND FHandle = 0;

protected:
    HMODULE FDllHandle = 0;

private:
    // Hands Command to the library; its report goes to AMsg and, when Status is given, its
    // result to *Status. True when the call came back.
    bool ExecuteCommand(const String& Command, String& AMsg, int* Status = nullptr);
    String CommonBasePath(TStrings& List);
    String QuoteArg(const String& S);
};
