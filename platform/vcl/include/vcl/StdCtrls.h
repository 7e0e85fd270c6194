// Push buttons and multi-line text boxes.
#pragma once

#include "vcl/Controls.h"

class QPushButton;
class QPlainTextEdit;

// A push button (QPushButton). It takes the focus and shows an access key for "&".
class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    QPushButton* Button() const;

protected:
    void ApplyCaption() override;
    void ApplyColor() override {}
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo;

// The lines of a memo, read and written in the widget itself. A final line break does not
// start another line, as in the list the lines were set from.
class TMemoStrings : public TStrings {
public:
    explicit TMemoStrings(TMemo* memo) : FMemo(memo) {}
    int Count() const override;
    String Get(int index) const override;
    void Put(int index, const String& s) override;
    void Insert(int index, const String& s) override;
    void Delete(int index) override;
    void Clear() override;

protected:
    // The text itself, in one update of the box, its line ends made uniform: it ends with a line
    // break only where the text does.
    void SetTextStr(std::u16string_view text) override;

private:
    TMemo* FMemo;
};

// A multi-line text box (QPlainTextEdit). Defaults: colour clWindow, both scroll bars off,
// word wrap on, tab stop on. As on the toolkit's home platform, a memo with a horizontal scroll
// bar does not wrap its lines: the scroll bar reaches them instead.
class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;
    QPlainTextEdit* Edit() const;

    TStrings* Lines() { return FLines.get(); }
    // The whole text, CR LF between lines.
    String Text() const;
    void SetText(const String& v);

    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle v);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);
    bool ReadOnly() const;
    void SetReadOnly(bool v);

protected:
    void ApplyColor() override;

private:
    void ApplyWrap();
    std::unique_ptr<TMemoStrings> FLines;
    TScrollStyle FScrollBars = TScrollStyle::ssNone;
    bool FWordWrap = true;
};
