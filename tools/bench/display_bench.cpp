// PostDelta's list display on the whole register: the time from a click on 追加データ表示 to the
// painted grid, against the text driver's Open + RecordCount alone on the same file, measured
// in the same run; then the time to paint the grid scrolled to the last row.
//
//   display_bench [KEN_ALL.ZIP] [RUNS]      ("" for the default zip)
//
// The zip defaults to the shared fixtures' postal/ken_all.zip; RUNS (default 5) gives the median
// and the best of each measurement. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTableView>

#include "PostDeltaUnit.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

namespace fs = std::filesystem;

namespace {

struct Times {
    double median, best;
};

Times Measure(int runs, const std::function<void()>& what) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        what();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string zip = argc > 1 && *argv[1] ? argv[1] : std::string(SHARED_FIXTURES) + "/postal/ken_all.zip";
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    int qt_argc = 1;
    vcl::TToolkit toolkit(qt_argc, argv);
    rtl::SetAnsiCodePageForTesting(932);

    char tmpl[] = "/tmp/postdelta_bench_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    rtl::SetProgramFilePathForTesting(rtl::FromUtf8((dir / "PostDelta").string()));
    std::unique_ptr<PostDeltaUnit::TForm1> form(vcl::NewForm<PostDeltaUnit::TForm1>(nullptr));
    const fs::path csv = dir / rtl::ToUtf8(form->AddCSVFileName);
    const std::string unzip = "unzip -p '" + zip + "' KEN_ALL.CSV > '" + csv.string() + "'";
    if (std::system(unzip.c_str()) != 0 || fs::file_size(csv) == 0) {
        std::fprintf(stderr, "cannot unzip KEN_ALL.CSV from %s\n", zip.c_str());
        fs::remove_all(dir);
        return 2;
    }
    form->Show();
    QCoreApplication::processEvents();
    // An error box would wait for a user: the first error ends the run instead.
    String error;
    Application->OnException = [&](TObject*, const Exception& E) {
        if (error.empty()) error = E.Message();
    };
    auto failed = [&] {
        if (error.empty()) return false;
        std::fprintf(stderr, "the display failed: %s\n", rtl::ToUtf8(error).c_str());
        form.reset();
        fs::remove_all(dir);
        return true;
    };

    // The peer: the driver alone, on the same folder and schema section.
    int peer_rows = 0;
    form->Button3->Click();  // writes the schema's section for the file (and warms the file cache)
    if (failed()) return 1;
    auto driver_alone = [&] {
        TADOConnection connection(nullptr);
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=" + form->AppDir);
        TADOQuery query(nullptr);
        query.SetConnection(&connection);
        String table = form->AddCSVFileName;
        std::replace(table.begin(), table.end(), u'.', u'#');
        query.SQL()->Add(u"select * from " + table);
        query.Open();
        peer_rows = query.RecordCount();
    };
    // The program: the click, then the window painted.
    auto click_to_paint = [&] {
        form->Button3->Click();
        form->Widget()->repaint();
    };
    // Taken in turns, so that both see the same state of the machine.
    std::vector<double> peer_ms, display_ms;
    for (int i = 0; i < runs; ++i) {
        peer_ms.push_back(Measure(1, driver_alone).best);
        display_ms.push_back(Measure(1, click_to_paint).best);
    }
    std::sort(peer_ms.begin(), peer_ms.end());
    std::sort(display_ms.begin(), display_ms.end());
    const Times peer{peer_ms[peer_ms.size() / 2], peer_ms.front()};
    const Times display{display_ms[display_ms.size() / 2], display_ms.front()};
    if (failed()) return 1;
    const String count = form->StatusBar1->Panels()->Items(0)->Text();

    // Scrolling to the last row: the data set moves there, the grid follows and paints.
    QTableView* view = form->DBGrid1->View();
    const Times last = Measure(runs, [&] {
        form->ADOQuery1->First();
        view->viewport()->repaint();
        form->ADOQuery1->Last();
        view->viewport()->repaint();
    });
    const Times bar = Measure(runs, [&] {
        view->verticalScrollBar()->setValue(0);
        view->viewport()->repaint();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        view->viewport()->repaint();
    });
    const QString last_code = view->model()->index(view->model()->rowCount() - 1, 1).data().toString();

    std::printf("KEN_ALL.CSV: %ju bytes, %d rows; panel 0 \"%s\"; last row %s; median (best) of %d runs\n",
                static_cast<std::uintmax_t>(fs::file_size(csv)), peer_rows, rtl::ToUtf8(count).c_str(),
                last_code.toUtf8().constData(), runs);
    std::printf("%-44s %10.1f ms (%.1f)\n", "driver: Open + RecordCount", peer.median, peer.best);
    std::printf("%-44s %10.1f ms (%.1f)\n", "display: click to painted grid", display.median, display.best);
    std::printf("%-44s %10.3f (%.3f)   target <= 1.5: %s\n", "ratio display / driver", display.median / peer.median,
                display.best / peer.best, display.median <= 1.5 * peer.median ? "ok" : "NOT MET");
    std::printf("%-44s %10.2f ms (%.2f)\n", "first row painted, then the last (RecNo)", last.median, last.best);
    std::printf("%-44s %10.2f ms (%.2f)\n", "scroll bar top, then bottom, each painted", bar.median, bar.best);

    form.reset();
    rtl::SetProgramFilePathForTesting(u"");
    fs::remove_all(dir);
    return 0;
}
