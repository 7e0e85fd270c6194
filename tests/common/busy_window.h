// Runs tests/desktop/busy_probe.py against this process's own window while the test's event loop
// runs, so that the window's handler (started by the probe's real click) blocks as in the
// program, and collects what the probe saw. For tests on an X display inside
// tests/desktop/desktop_session.sh (window manager and accessibility bus).
#pragma once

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
#include <string>

#include <unistd.h>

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

}  // namespace busy_window
