#include "vcl/Graphics.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QPalette>
#include <QString>

#include "QtText.h"

namespace {

using vcl::ToQ;

// The palette role that stands for a system colour number; the desktop's palette is this
// platform's nearest equivalent of the system colours.
bool SystemRole(int n, QPalette::ColorGroup& group, QPalette::ColorRole& role) {
    group = QPalette::Active;
    // clang-format off
    switch (n) {
    case 0: role = QPalette::Mid; return true;              // scroll bar
    case 5: role = QPalette::Base; return true;             // window
    case 6: role = QPalette::Shadow; return true;           // window frame
    case 8: role = QPalette::Text; return true;             // window text
    case 13: role = QPalette::Highlight; return true;
    case 14: role = QPalette::HighlightedText; return true;
    case 15: role = QPalette::Button; return true;          // button face
    case 16: role = QPalette::Dark; return true;            // button shadow
    case 17: group = QPalette::Disabled; role = QPalette::Text; return true;  // gray text
    case 18: role = QPalette::ButtonText; return true;
    case 20: role = QPalette::Light; return true;           // button highlight
    case 21: role = QPalette::Shadow; return true;          // 3D dark shadow
    case 22: role = QPalette::Midlight; return true;        // 3D light
    case 23: role = QPalette::ToolTipText; return true;
    case 24: role = QPalette::ToolTipBase; return true;
    default: return false;
    }
    // clang-format on
}

}  // namespace

namespace vcl {

QColor ColorToQColor(TColor color) {
    const auto u = static_cast<std::uint32_t>(color);
    if ((u & 0xFF000000u) == 0xFF000000u) {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        if (SystemRole(static_cast<int>(u & 0xFFu), group, role)) {
            // Before the application exists there is no palette yet: Qt's default one stands in.
            const QPalette pal = qGuiApp ? QGuiApplication::palette() : QPalette();
            return pal.color(group, role);
        }
        return QColor(Qt::black);
    }
    return QColor(static_cast<int>(u & 0xFFu), static_cast<int>((u >> 8) & 0xFFu), static_cast<int>((u >> 16) & 0xFFu));
}

}  // namespace vcl

TColor ColorToRGB(TColor color) {
    const QColor c = vcl::ColorToQColor(color);
    return static_cast<TColor>(static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
                               (static_cast<std::uint32_t>(c.blue()) << 16));
}

void TFont::SetName(const String& v) {
    if (FName != v) {
        FName = v;
        Changed();
    }
}
void TFont::SetHeight(int v) {
    if (FHeight != v) {
        FHeight = v;
        Changed();
    }
}
void TFont::SetColor(TColor v) {
    if (FColor != v) {
        FColor = v;
        Changed();
    }
}
void TFont::SetCharset(TFontCharset v) {
    if (FCharset != v) {
        FCharset = v;
        Changed();
    }
}
void TFont::SetStyle(TFontStyles v) {
    if (!(FStyle == v)) {
        FStyle = v;
        Changed();
    }
}

int TFont::Size() const {
    // Rounded as the toolkit rounds: -Height * 72 / 96, to the nearest whole point.
    const int h = -FHeight;
    return (h * 72 + (h >= 0 ? 48 : -48)) / 96;
}

void TFont::SetSize(int points) { SetHeight(-((points * 96 + (points >= 0 ? 36 : -36)) / 72)); }

void TFont::Assign(const TFont& other) {
    FName = other.FName;
    FHeight = other.FHeight;
    FColor = other.FColor;
    FCharset = other.FCharset;
    FStyle = other.FStyle;
    Changed();
}

QFont TFont::ToQFont() const {
    QFont f(ToQ(FName));
    // A negative height is the character height without internal leading, which is what Qt's
    // pixel size means. A positive one counts the leading too; the difference is small enough
    // to take it as the pixel size as well.
    const int px = std::abs(FHeight);
    if (px > 0) f.setPixelSize(px);
    f.setBold(FStyle.Contains(TFontStyle::fsBold));
    f.setItalic(FStyle.Contains(TFontStyle::fsItalic));
    f.setUnderline(FStyle.Contains(TFontStyle::fsUnderline));
    f.setStrikeOut(FStyle.Contains(TFontStyle::fsStrikeOut));
    return f;
}

void TFont::Changed() {
    if (OnChange) OnChange();
}
