// Shared set-up for the main-window tests: a program folder of its own, the clock, the code page,
// and a record of every error box.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QMessageBox>

#include "PostDeltaUnit.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "test_files.h"
#include "test_hooks.h"

namespace postdelta_test {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;

// A fresh folder that holds the program file, as far as the window can tell.
struct ProgramFolder : testkit::TempDir {
    ProgramFolder() : testkit::TempDir("postdelta_test") {}
    testkit::Hook program{rtl::SetProgramFilePathForTesting, rtl::FromUtf8((path / "PostDelta").string())};
    String Dir() const { return rtl::FromUtf8(path.string()); }
    fs::path operator/(const std::string& name) const { return path / name; }
};

struct ClockAt : testkit::Hook {
    explicit ClockAt(TDateTime t) : Hook(rtl::SetClockForTesting, [t] { return t; }) {}
};

struct CodePageAt : testkit::Hook {
    explicit CodePageAt(int cp) : Hook(rtl::SetAnsiCodePageForTesting, cp) {}
};

struct ShownBox {
    String caption;
    String text;
    QMessageBox::Icon icon;
};

// Every standard error box goes here instead of onto the screen.
struct ErrorBoxes {
    std::vector<ShownBox> shown;
    testkit::Hook hook{
        vcl::SetErrorBoxHookForTesting, [this](QMessageBox& box) {
            shown.push_back({box.windowTitle().toStdU16String(), box.text().toStdU16String(), box.icon()});
        }};
};

// The window as the program creates it: the layout, then FormCreate.
inline std::unique_ptr<PostDeltaUnit::TForm1> NewMainWindow(TComponent* AOwner = nullptr) {
    return std::unique_ptr<PostDeltaUnit::TForm1>(vcl::NewForm<PostDeltaUnit::TForm1>(AOwner));
}

// The same window downloading from `host` ("127.0.0.1:PORT") instead of the register's site:
// the program reads POSTDELTA_DOWNLOAD_HOST as the window is made.
inline std::unique_ptr<PostDeltaUnit::TForm1> NewMainWindowFor(const std::string& host) {
    setenv("POSTDELTA_DOWNLOAD_HOST", host.c_str(), 1);
    std::unique_ptr<PostDeltaUnit::TForm1> form = NewMainWindow();
    unsetenv("POSTDELTA_DOWNLOAD_HOST");
    return form;
}

// How dark the caption of the window's button `i` (0: the retrieval, 1 and 2: the displays; 130
// by 24 at x 8, 144 and 280, y 55) is drawn in a shot of the window: the lowest lightness (0 to
// 255) inside its border.
inline int DarkestInButton(const QImage& shot, int i) {
    const QRect r(8 + 136 * i + 4, 55 + 4, 130 - 8, 24 - 8);
    int d = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) d = std::min(d, shot.pixelColor(x, y).lightness());
    return d;
}

}  // namespace postdelta_test
