#include "vcl/StdCtrls.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "QtText.h"

namespace {

using vcl::FromQ;
using vcl::ToQ;

// CR LF, a lone CR and a lone LF each end a line; the edit box knows only LF.
QString ToEditText(std::u16string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r') {
            out += QLatin1Char('\n');
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += QChar(c);
        }
    }
    return out;
}

}  // namespace

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new QPushButton(), true, true) {
    QPushButton* b = Button();
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this] { Click(); });
    SetBounds(0, 0, 75, 25);
    InitWidget();
}

QPushButton* TButton::Button() const { return static_cast<QPushButton*>(Widget()); }

void TButton::ApplyCaption() {
    if (QPushButton* b = Button()) b->setText(ToQ(Caption()));
}

// ---- TMemoStrings ----
//
// The lines are the edit box's blocks. The box's text may end with a line break or not; a
// final line break ends the last line and does not start another one.

namespace {

QTextDocument* Doc(TMemo* memo) { return memo->Edit()->document(); }

int LineCount(QTextDocument* doc) {
    const int blocks = doc->blockCount();
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;  // an empty last block is no line
}

}  // namespace

int TMemoStrings::Count() const { return LineCount(Doc(FMemo)); }

String TMemoStrings::Get(int index) const {
    QTextDocument* doc = Doc(FMemo);
    if (index < 0 || index >= LineCount(doc)) throw EStringListError(index);
    return FromQ(doc->findBlockByNumber(index).text());
}

void TMemoStrings::Put(int index, const String& s) {
    QTextDocument* doc = Doc(FMemo);
    if (index < 0 || index >= LineCount(doc)) throw EStringListError(index);
    QTextBlock b = doc->findBlockByNumber(index);
    QTextCursor c(b);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(ToEditText(s));
}

void TMemoStrings::Insert(int index, const String& s) {
    QTextDocument* doc = Doc(FMemo);
    const int count = LineCount(doc);
    if (index < 0 || index > count) throw EStringListError(index);
    if (index < count) {
        QTextCursor c(doc->findBlockByNumber(index));
        c.insertText(ToEditText(s) + QLatin1Char('\n'));
        return;
    }
    // Appending after a last line that has its line break (or to an empty box) adds the line with
    // its break; after a last line without one, the break goes before the new line instead.
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    if (doc->lastBlock().length() > 1) c.insertText(QLatin1Char('\n') + ToEditText(s));
    else c.insertText(ToEditText(s) + QLatin1Char('\n'));
}

void TMemoStrings::Delete(int index) {
    QTextDocument* doc = Doc(FMemo);
    const int count = LineCount(doc);
    if (index < 0 || index >= count) throw EStringListError(index);
    QTextBlock b = doc->findBlockByNumber(index);
    QTextCursor c(b);
    QTextBlock next = b.next();
    if (next.isValid()) {
        c.setPosition(next.position(), QTextCursor::KeepAnchor);
    } else if (b.previous().isValid()) {
        // The last line had no line break: take the one before it with it.
        c.setPosition(b.previous().position() + b.previous().length() - 1);
        c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    } else {
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
}

void TMemoStrings::Clear() { FMemo->Edit()->clear(); }

void TMemoStrings::SetTextStr(std::u16string_view text) { FMemo->Edit()->setPlainText(ToEditText(text)); }

// ---- TMemo ----

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, new QPlainTextEdit(), true, true), FLines(std::make_unique<TMemoStrings>(this)) {
    QPlainTextEdit* e = Edit();
    e->setTabChangesFocus(true);
    e->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    SetColor(clWindow);
    SetBounds(0, 0, 185, 89);
    ApplyWrap();
    InitWidget();
}

TMemo::~TMemo() = default;

QPlainTextEdit* TMemo::Edit() const { return static_cast<QPlainTextEdit*>(Widget()); }

String TMemo::Text() const {
    const QString t = Edit()->toPlainText();
    String out;
    out.reserve(static_cast<std::size_t>(t.size()));
    for (QChar c : t) {
        if (c == QLatin1Char('\n')) out += u"\r\n";
        else out += static_cast<char16_t>(c.unicode());
    }
    return out;
}

void TMemo::SetText(const String& v) { Edit()->setPlainText(ToEditText(v)); }

void TMemo::SetScrollBars(TScrollStyle v) {
    FScrollBars = v;
    ApplyWrap();
}

void TMemo::SetWordWrap(bool v) {
    FWordWrap = v;
    ApplyWrap();
}

bool TMemo::ReadOnly() const { return Edit()->isReadOnly(); }
void TMemo::SetReadOnly(bool v) { Edit()->setReadOnly(v); }

void TMemo::ApplyWrap() {
    QPlainTextEdit* e = Edit();
    const bool h = FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth;
    const bool v = FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth;
    // A memo's scroll bars are there whether or not there is anything to scroll.
    e->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setLineWrapMode(FWordWrap && !h ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::ApplyColor() {
    QPlainTextEdit* e = Edit();
    if (!e) return;
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, vcl::ColorToQColor(Color()));
    e->setPalette(pal);
}
