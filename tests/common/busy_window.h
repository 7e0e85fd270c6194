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
#include <optional>
#include <thread>
#include <string>

#include <unistd.h>

#include "LoopbackServer.h"
#include "TrickleReplies.h"

namespace testkit::busy_window {

struct TReport {
    QJsonObject probe;                                // reads, titles, close_asked_mono, as busy_probe.py prints them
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

// A loopback server that answers the first request with a header that promises a large body and
// then drips the body, five bytes a second, so that a download waits for hours without running
// into its idle or low-speed bound (one byte a second): only a close asked meanwhile ends it.
class TDrippingServer {
public:
    TDrippingServer() { server_.Push(testkit::trickle::DripsForHours()); }
    std::string HostPort() const { return server_.HostPort(); }
    std::size_t Requests() { return server_.Requests().size(); }
    // When the download gave the drip up (its connection closed); nullopt while it goes on.
    std::optional<std::chrono::steady_clock::time_point> GivenUpAt() { return server_.DripBrokenAt(); }

private:
    testkit::http::LoopbackServer server_;
};

// An array as JSON text, for a failure message that shows it.
inline std::string Json(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(); }

// While the handler waited, the window kept answering: every one of the probe's reads of the
// accessibility interface was answered, each giving `texts`, all of them before the close was
// asked (the download still dripping: without the pump no read is answered while the handler
// waits); and the window manager never marked the window as not answering its pings. Call it
// inside ASSERT_NO_FATAL_FAILURE: a probe that reported nothing ends the test.
inline void ExpectAnsweredWhileBusy(const TReport& report, const QJsonArray& texts, int reads_asked) {
    ASSERT_FALSE(report.probe.isEmpty()) << report.output;
    const QJsonArray reads = report.probe["reads"].toArray();
    EXPECT_EQ(reads.size(), reads_asked);
    for (const auto& r : reads) {
        const QJsonObject read = r.toObject();
        EXPECT_EQ(Json(read["texts"].toArray()), Json(texts)) << "at " << read["at"].toDouble() << " s";
    }
    for (const auto& t : report.probe["titles"].toArray())
        EXPECT_FALSE(t.toString().contains("Not Responding")) << t.toString().toStdString();
}

// The window closed (report.closed, which the caller asserts with its own message) after the
// probe asked it to, during a download that would have gone on for hours and that went on until
// the close was asked: the close ended the wait, not a bound or a failure before it. (The probe's
// monotonic clock is the steady clock's.)
inline void ExpectClosedAfterTheAsk(const TReport& report, TDrippingServer& server) {
    const auto seconds = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    const double asked = report.probe["close_asked_mono"].toDouble();
    EXPECT_GT(asked, 0.0) << report.output;
    EXPECT_GE(seconds(report.closed_at), asked) << "closed before the close was asked";
    // The download gives the drip up when the close abandons it; the server sees that at its
    // next byte, a fifth of a second later.
    for (int i = 0; i < 100 && !server.GivenUpAt(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto given_up = server.GivenUpAt();
    ASSERT_TRUE(given_up.has_value()) << "the download never gave the drip up: it ended otherwise, or goes on";
    EXPECT_GE(seconds(*given_up), asked) << "the download ended before the close was asked";
}

}  // namespace testkit::busy_window
