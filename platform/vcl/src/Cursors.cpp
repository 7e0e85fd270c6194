// The screen's cursor and the hourglass marked "SQL" that the data layer shows while it works.
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include "vcl/Forms.h"
#include "X11.h"

namespace {

QPixmap SqlWaitPixmap() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    // The hourglass: two bars and the glass between them, sand in both halves.
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 16, 2);
    p.drawRect(1, 24, 16, 2);
    const QPolygon glass({{3, 4}, {15, 4}, {10, 13}, {10, 14}, {15, 23}, {3, 23}, {8, 14}, {8, 13}});
    p.drawPolygon(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({{6, 8}, {12, 8}, {9, 12}}));
    p.drawPolygon(QPolygon({{9, 17}, {13, 22}, {5, 22}}));
    // The mark: "SQL" on a white label at the lower right.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(13, 20, 18, 11);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(13, 20, 19, 12), Qt::AlignCenter, QStringLiteral("SQL"));
    return pm;
}

QCursor MakeCursor(TCursor c) {
    switch (c) {
        case crNone: return QCursor(Qt::BlankCursor);
        case crCross: return QCursor(Qt::CrossCursor);
        case crIBeam: return QCursor(Qt::IBeamCursor);
        case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
        case crSizeNS: return QCursor(Qt::SizeVerCursor);
        case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
        case crSizeWE: return QCursor(Qt::SizeHorCursor);
        case crUpArrow: return QCursor(Qt::UpArrowCursor);
        case crHourGlass: return QCursor(Qt::WaitCursor);
        case crSQLWait: return QCursor(SqlWaitPixmap(), 9, 14);
        case crNo: return QCursor(Qt::ForbiddenCursor);
        case crAppStart: return QCursor(Qt::BusyCursor);
        case crHelp: return QCursor(Qt::WhatsThisCursor);
        case crHandPoint: return QCursor(Qt::PointingHandCursor);
        default: return QCursor(Qt::ArrowCursor);
    }
}

}  // namespace

TScreen::~TScreen() {
    if (FOverride && qApp) QApplication::restoreOverrideCursor();
}

void TScreen::SetCursor(TCursor v) {
    if (v == FCursor) return;
    FCursor = v;
    if (!qApp) return;
    if (v == crDefault) {
        if (FOverride) QApplication::restoreOverrideCursor();
        FOverride = false;
    } else if (FOverride) {
        QApplication::changeOverrideCursor(MakeCursor(v));
    } else {
        QApplication::setOverrideCursor(MakeCursor(v));
        FOverride = true;
    }
    // Sent to the window system now, so that a handler that waits right after it shows the new
    // cursor meanwhile. Only sent: nothing is read or dispatched here, so the user's input
    // queued meanwhile stays queued until the handler has returned.
    if (xcb_connection_t* c = vcl::XConnection()) xcb_flush(c);
}
