// Colours and fonts of the window toolkit, as the toolkit's own numbers and names, with their
// translation to Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include <QColor>
#include <QFont>

#include "rtl/System.h"

// A set of enumeration values (the toolkit's "set of ..." properties).
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) bits_ |= Bit(e);
    }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr TSet& operator<<(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TSet& operator>>(E e) {
        bits_ &= ~Bit(e);
        return *this;
    }
    constexpr bool operator==(const TSet&) const = default;
    constexpr bool Empty() const { return bits_ == 0; }

private:
    static constexpr std::uint64_t Bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
    std::uint64_t bits_ = 0;
};

// A colour: 0x00BBGGRR for a plain colour (8421440 is red 64, green 128, blue 128), or
// 0xFF0000nn for the system colour number nn.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor SystemColor(int n) { return static_cast<TColor>(0xFF000000u | static_cast<unsigned>(n)); }
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);

namespace vcl {

// The colour as Qt draws it; system colours come from the application's palette.
QColor ColorToQColor(TColor color);

}  // namespace vcl

// The colour as 0x00BBGGRR, system colours resolved.
TColor ColorToRGB(TColor color);

// Character sets are kept with a font; Qt picks glyphs by Unicode, so they choose nothing.
using TFontCharset = std::uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SHIFTJIS_CHARSET = 128;

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// A font: name, height (negative: the character height without internal leading, in pixels),
// colour, character set and style. The default is the toolkit's: "Tahoma", -11, clWindowText.
class TFont {
public:
    const String& Name() const { return FName; }
    void SetName(const String& v);
    int Height() const { return FHeight; }
    void SetHeight(int v);
    // Points at 96 dots per inch: Size = -Height * 72 / 96.
    int Size() const;
    void SetSize(int points);
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    TFontCharset Charset() const { return FCharset; }
    void SetCharset(TFontCharset v);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles v);

    // Copies every property (and reports one change).
    void Assign(const TFont& other);
    bool operator==(const TFont& o) const {
        return FName == o.FName && FHeight == o.FHeight && FColor == o.FColor && FCharset == o.FCharset &&
               FStyle == o.FStyle;
    }

    // The Qt font: the family by name (substitutions apply), the pixel size from the height.
    QFont ToQFont() const;

    // Called after every change.
    std::function<void()> OnChange;

private:
    void Changed();
    String FName = u"Tahoma";
    int FHeight = -11;
    TColor FColor = clWindowText;
    TFontCharset FCharset = DEFAULT_CHARSET;
    TFontStyles FStyle;
};
