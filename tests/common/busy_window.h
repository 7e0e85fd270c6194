// Runs tests/desktop/busy_probe.py against this process's own window while the test's event loop
// runs, so that the window's handler (started by the probe's real click) blocks as in the
// program, and collects what the probe saw; with the server that keeps the handler waiting and
// the checks every busy window must pass. For tests on an X display inside
// tests/desktop/desktop_session.sh (window manager and accessibility bus).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include <unistd.h>

#include "LoopbackServer.h"

namespace busy_window {

struct TReport {
    QJsonObject probe;                                // reads, pings, close_asked_at, as busy_probe.py prints them
    std::string output;                               // all the probe wrote, for the test's message
    bool closed = false;                              // `closed` held before the limit
    std::chrono::steady_clock::time_point closed_at;  // when it first held
};

// Starts the probe with `arguments` (after --pid) and runs the event loop until the probe has
// ended and `closed` holds, or `limit_ms` have passed.
inline TReport Run(const std::string& probe_script, const QStringList& arguments, const std::function<bool()>& closed,
                   int limit_ms) {
    TReport report;
    QProcess probe;
    probe.setProgram(QStringLiteral("python3"));
    probe.setArguments(
        QStringList{QString::fromStdString(probe_script), QStringLiteral("--pid"), QString::number(::getpid())} +
        arguments);
    QElapsedTimer clock;
    clock.start();
    probe.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!report.closed && closed()) {
            report.closed = true;
            report.closed_at = std::chrono::steady_clock::now();
        }
        const bool probe_done = probe.state() == QProcess::NotRunning;
        if ((probe_done && (report.closed || probe.exitCode() != 0)) || clock.elapsed() > limit_ms) loop.quit();
    });
    tick.start(20);
    loop.exec();
    if (!report.closed && closed()) {  // the loop may have been ended by the close itself
        report.closed = true;
        report.closed_at = std::chrono::steady_clock::now();
    }
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished(2000);
    }
    const QByteArray out = probe.readAllStandardOutput();
    report.output = (out + probe.readAllStandardError()).toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (!lines.isEmpty()) report.probe = QJsonDocument::fromJson(lines.last()).object();
    return report;
}

// A loopback server that accepts the first request and never answers it, so that a download
// waits until its idle bound gives up; and when that request came.
class TSilentServer {
public:
    TSilentServer() {
        server_.Push(testing_http::Reply{"", testing_http::Reply::After::Hang});
        server_.OnRequest([this](const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_at_ = std::chrono::steady_clock::now();
        });
    }
    std::string HostPort() const { return server_.HostPort(); }
    std::size_t Requests() { return server_.Requests().size(); }
    std::chrono::steady_clock::time_point AskedAt() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_at_;
    }

private:
    testing_http::LoopbackServer server_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point asked_at_;
};

// An array as JSON text, for a failure message that shows it.
inline std::string Json(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(); }

// While the handler waited, the window kept answering: at least ten reads of the accessibility
// interface, each within 2 s and each giving `texts`; the window manager never marked the window
// as not answering its pings; and the close was asked within 3 s of the click. Call it inside
// ASSERT_NO_FATAL_FAILURE: a probe that reported nothing ends the test.
inline void ExpectAnsweredWhileBusy(const TReport& report, const QJsonArray& texts) {
    ASSERT_FALSE(report.probe.isEmpty()) << report.output;
    const QJsonArray reads = report.probe["reads"].toArray();
    EXPECT_GE(reads.size(), 10);
    for (const auto& r : reads) {
        const QJsonObject read = r.toObject();
        EXPECT_LT(read["took"].toDouble(), 2.0) << "at " << read["at"].toDouble() << " s";
        EXPECT_EQ(Json(read["texts"].toArray()), Json(texts)) << "at " << read["at"].toDouble() << " s";
    }
    for (const auto& t : report.probe["titles"].toArray())
        EXPECT_FALSE(t.toString().contains("Not Responding")) << t.toString().toStdString();
    EXPECT_LT(report.probe["close_asked_at"].toDouble(), 3.0);
}

// The window closed (report.closed, which the caller asserts with its own message) right after
// the download gave up at `gave_up`: the close asked meanwhile waited for the handler, and no
// longer.
inline void ExpectClosedRightAfter(const TReport& report, std::chrono::steady_clock::time_point gave_up) {
    const double after = std::chrono::duration<double>(report.closed_at - gave_up).count();
    EXPECT_GT(after, -0.5) << "closed before the download gave up";
    EXPECT_LT(after, 3.0) << "the close asked meanwhile did not run right after the handler";
}

}  // namespace busy_window
