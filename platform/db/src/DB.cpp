#include "db/DB.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace db {

// ---- TRowStore ----

TRowStore::TRowStore(int field_count) { Reset(field_count); }

namespace {

[[noreturn]] void TooLarge() { throw EDatabaseError(u"結果が大きすぎて保持できません。"); }

}  // namespace

void TRowStore::Reset(int field_count) {
    FFieldCount = field_count < 0 ? 0 : field_count;
    FCurrentField = 0;
    FPresent = 0;
    FInRow = false;
    FRowWide = false;
    FRowBase = 0;
    FFieldBegin = 0;
    FText.Clear();
    FWords.Clear();
    FRowFirst.Clear();
    FRowFirst.Push(0);
}

std::uint32_t TRowStore::Present(std::size_t row) const {
    const std::uint32_t first = FRowFirst[row];
    const std::uint32_t words = FRowFirst[row + 1] - first;
    return Word32(FWords.Data() + first) & kWideRow ? (words - 2) / 2 : words - 2;
}

void TRowStore::MoveRowStarts(std::uint16_t* words, const std::uint32_t* first, std::size_t rows, std::size_t add) {
    if (add == 0) return;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint16_t* w = words + first[r];
        const std::uint32_t head = Word32(w) + static_cast<std::uint32_t>(add);  // the mark stays
        w[0] = static_cast<std::uint16_t>(head);
        w[1] = static_cast<std::uint16_t>(head >> 16);
    }
}

void TRowStore::AppendRow(const std::vector<String>& values) {
    BeginRow();
    for (const String& v : values) {
        AppendText(v.data(), v.size());
        EndField();
    }
    EndRow();
}

void TRowStore::Assign(int field_count, const std::vector<std::vector<String>>& rows) {
    Reset(field_count);
    for (const auto& r : rows) AppendRow(r);
}

void TRowStore::BeginRow() {
    if (FInRow) DiscardRow();
    if (FRowBase > kMaxText) TooLarge();
    FWords.Push(static_cast<std::uint16_t>(FRowBase));
    FWords.Push(static_cast<std::uint16_t>(FRowBase >> 16));
    FInRow = true;
    FRowWide = false;
    FCurrentField = 0;
    FPresent = 0;
    FFieldBegin = 0;
}

void TRowStore::PushEnd(std::size_t end) {
    if (end > kMaxText) TooLarge();
    if (!FRowWide && end > 0xFFFF) {
        // The row turns wide: the ends it has so far take two words each from now on.
        const std::size_t first = FRowFirst.Back();
        const std::size_t ends = FWords.Size() - first - 2;
        for (std::size_t i = 0; i < ends; ++i) FWords.Push(0);
        std::uint16_t* w = FWords.Data() + first;
        for (std::size_t i = ends; i-- > 0;) {  // from the last, so that none is written over unread
            w[2 + 2 * i] = w[2 + i];
            w[3 + 2 * i] = 0;
        }
        w[1] = static_cast<std::uint16_t>(w[1] | kWideRow >> 16);
        FRowWide = true;
    }
    FWords.Push(static_cast<std::uint16_t>(end));
    if (FRowWide) FWords.Push(static_cast<std::uint16_t>(end >> 16));
    FFieldBegin = end;
}

void TRowStore::EndFieldSlow() {
    if (!FInRow) BeginRow();
    if (FCurrentField < FFieldCount) {
        const std::size_t end = FText.Size() - FRowBase;
        const std::size_t begin = FFieldBegin;
        PushEnd(end);
        if (end != begin) FPresent = FCurrentField + 1;
    }
    if (FCurrentField < std::numeric_limits<int>::max()) ++FCurrentField;
}

void TRowStore::EndRow() {
    if (!FInRow) BeginRow();
    if (FCurrentField < FFieldCount && CurrentText().size() > 0) EndField();
    if (RowCount() == std::numeric_limits<int>::max()) throw EDatabaseError(u"行が多すぎて保持できません。");
    // Empty fields at the end take no room: the row keeps the ends up to its last value.
    const std::size_t first = FRowFirst.Back();
    const std::size_t per_end = FRowWide ? 2 : 1;
    const std::size_t words = first + 2 + per_end * static_cast<std::size_t>(FPresent);
    const std::uint16_t* last = FWords.Data() + words - per_end;
    const std::size_t text_end = FPresent == 0 ? 0 : FRowWide ? Word32(last) : *last;
    if (words > std::numeric_limits<std::uint32_t>::max() || FRowBase + text_end > kMaxText) TooLarge();
    FWords.Truncate(words);
    FRowFirst.Push(static_cast<std::uint32_t>(words));
    FRowBase += text_end;
    FInRow = false;
    FRowWide = false;
    FCurrentField = 0;
    FPresent = 0;
    FFieldBegin = 0;
}

void TRowStore::Widen(int field_count) {
    if (field_count <= FFieldCount) return;
    // The row being built holds an end for each field it has ended, but only up to the old last
    // field; the fields it passed beyond that get theirs now, empty (their text was dropped), so
    // that the field it is at starts where it should.
    if (FInRow)
        for (int f = FFieldCount; f < std::min(FCurrentField, field_count); ++f) PushEnd(FText.Size() - FRowBase);
    FFieldCount = field_count;
}

void TRowStore::AppendRows(const TRowStore& other) {
    if (FInRow) DiscardRow();
    const std::size_t rows = static_cast<std::size_t>(other.RowCount());
    bool narrow = true;  // every row of `other` fits this store's fields as it is
    for (std::size_t r = 0; r < rows && narrow; ++r)
        narrow = other.Present(r) <= static_cast<std::uint32_t>(FFieldCount);
    if (!narrow) {
        for (std::size_t r = 0; r < rows; ++r) {
            BeginRow();
            const int present = static_cast<int>(other.Present(r));
            for (int f = 0; f < present && f < FFieldCount; ++f) {
                const std::u16string_view v = other.Value(static_cast<int>(r), f);
                AppendText(v.data(), v.size());
                EndField();
            }
            EndRow();
        }
        return;
    }
    // The text and the words in one piece each, each row's start moved by where the text lands.
    if (FText.Size() + other.FText.Size() > kMaxText ||
        FWords.Size() + other.FWords.Size() > std::numeric_limits<std::uint32_t>::max())
        TooLarge();
    if (static_cast<std::size_t>(RowCount()) + rows > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw EDatabaseError(u"行が多すぎて保持できません。");
    const std::size_t text_base = FText.Size();
    const std::size_t word_base = FWords.Size();
    FText.Append(other.FText.Data(), other.FText.Size());
    FWords.Append(other.FWords.Data(), other.FWords.Size());
    MoveRowStarts(FWords.Data() + word_base, other.FRowFirst.Data(), rows, text_base);
    FRowFirst.Reserve(FRowFirst.Size() + rows);
    for (std::size_t r = 1; r <= rows; ++r) FRowFirst.Push(other.FRowFirst[r] + static_cast<std::uint32_t>(word_base));
    FRowBase = FText.Size();
}

bool TRowStore::RowsFit(const TRowStore& other, int field_count) {
    const std::size_t rows = static_cast<std::size_t>(other.RowCount());
    for (std::size_t r = 0; r < rows; ++r)
        if (other.Present(r) > static_cast<std::uint32_t>(field_count)) return false;
    return true;
}

void TRowStore::ReserveJoin(std::size_t text, std::size_t starts, std::size_t rows) {
    if (FInRow) DiscardRow();
    FText.Reserve(FText.Size() + text);
    FWords.Reserve(FWords.Size() + starts);
    FRowFirst.Reserve(FRowFirst.Size() + rows);
}

namespace {

std::uintptr_t PageSize() {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return page;
}
std::uintptr_t PageUp(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) + PageSize() - 1) & ~(PageSize() - 1);
}
std::uintptr_t PageDown(const void* p) { return reinterpret_cast<std::uintptr_t>(p) & ~(PageSize() - 1); }

// Gives back to the system the whole pages from `from` up to `to`, which starts a page.
void ReleasePages(const void* from, std::uintptr_t to) {
    const std::uintptr_t begin = PageUp(from);
    if (begin < to) madvise(reinterpret_cast<void*>(begin), to - begin, MADV_DONTNEED);
}

// Moves `count` values built in lent room from `from` down to `to` (at or before it), each with
// `add` added; then the pages that `from` held at or past `keep` go back to the system, the last
// one whole, since lent room ends a page of its own. Once for the whole move: each time costs
// every core the process runs on a flush, dear on a virtual machine.
template <class T>
void MoveDown(const T* from, T* to, std::size_t count, T add, const T* keep) {
    if (add == 0) {
        std::memmove(to, from, count * sizeof(T));
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<T>(from[i] + add);
    }
    ReleasePages(std::max(from, keep), PageUp(from + count));
}

}  // namespace

std::size_t TRowStore::PageRoom() { return PageSize() / sizeof(char16_t); }

void TRowStore::CopyRowsAt(const TRowStore& other, TJoinPlace at) {
    const TJoinPlace size = JoinSize(other);
    CheckJoinRoom(size, at);
    std::copy(other.FText.Data(), other.FText.Data() + size.text, FText.Data() + at.text);
    std::copy(other.FWords.Data(), other.FWords.Data() + size.starts, FWords.Data() + at.starts);
    MoveRowStarts(FWords.Data() + at.starts, other.FRowFirst.Data(), size.rows, at.text);
    const auto word_base = static_cast<std::uint32_t>(at.starts);
    std::uint32_t* first = FRowFirst.Data() + at.rows;
    for (std::size_t r = 1; r <= size.rows; ++r) first[r] = other.FRowFirst[r] + word_base;
}

void TRowStore::CheckJoinRoom(TJoinPlace size, TJoinPlace at) const {
    if (at.text + size.text > FText.Capacity() || at.starts + size.starts > FWords.Capacity() ||
        at.rows + size.rows + 1 > FRowFirst.Capacity())
        throw std::bad_alloc();  // past the room made
    if (at.text + size.text > kMaxText || at.starts + size.starts > std::numeric_limits<std::uint32_t>::max())
        TooLarge();
}

void TRowStore::LendRoom(TRowStore& piece, TJoinPlace at, int field_count) {
    // From the first page that begins there, so that the room's pages are the store's alone.
    const auto page_up = [](const auto* base, std::size_t i) {
        using T = std::remove_pointer_t<decltype(base)>;
        return static_cast<std::size_t>(reinterpret_cast<const T*>(PageUp(base + i)) - base);
    };
    at = {page_up(FText.Data(), at.text), page_up(FWords.Data(), at.starts), page_up(FRowFirst.Data(), at.rows)};
    if (at.text > FText.Capacity() || at.starts >= FWords.Capacity() || at.rows >= FRowFirst.Capacity())
        throw std::length_error("past the room made");
    piece.FText.Lend(FText.Data() + at.text, FText.Capacity() - at.text);
    piece.FWords.Lend(FWords.Data() + at.starts, FWords.Capacity() - at.starts);
    piece.FRowFirst.Lend(FRowFirst.Data() + at.rows, FRowFirst.Capacity() - at.rows);
    piece.Reset(field_count);
}

TRowStore::TJoinPlace TRowStore::LentPlace(const TRowStore& piece) const {
    return {static_cast<std::size_t>(piece.FText.Data() - FText.Data()),
            static_cast<std::size_t>(piece.FWords.Data() - FWords.Data()),
            static_cast<std::size_t>(piece.FRowFirst.Data() - FRowFirst.Data())};
}

void TRowStore::MoveRowsAt(TRowStore& piece, TJoinPlace at) {
    if (!piece.FText.Lent()) {
        CopyRowsAt(piece, at);
    } else {
        const TJoinPlace size = JoinSize(piece), from = LentPlace(piece);
        if (from.text < at.text || from.starts < at.starts || from.rows < at.rows)
            throw std::length_error("rows built below their place");
        CheckJoinRoom(size, at);
        // Nothing past where the rows go is needed of the room they were built in. The first row
        // first of the piece is that of the rows before it, there already. Each row's start is
        // moved by where the text lands once its words are in their place, before the row
        // firsts that find them leave.
        MoveDown<char16_t>(piece.FText.Data(), FText.Data() + at.text, size.text, 0,
                           FText.Data() + at.text + size.text);
        MoveDown<std::uint16_t>(piece.FWords.Data(), FWords.Data() + at.starts, size.starts, 0,
                                FWords.Data() + at.starts + size.starts);
        MoveRowStarts(FWords.Data() + at.starts, piece.FRowFirst.Data(), size.rows, at.text);
        MoveDown<std::uint32_t>(piece.FRowFirst.Data() + 1, FRowFirst.Data() + at.rows + 1, size.rows,
                                static_cast<std::uint32_t>(at.starts), FRowFirst.Data() + at.rows + size.rows + 1);
    }
    piece.FText = TPlainBuffer<char16_t>();
    piece.FWords = TPlainBuffer<std::uint16_t>();
    piece.FRowFirst = TPlainBuffer<std::uint32_t>();
    piece.Reset(0);
}

void TRowStore::EndJoin(TJoinPlace end, int field_count) {
    if (end.rows > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw EDatabaseError(u"行が多すぎて保持できません。");
    FText.SetSize(end.text);
    FWords.SetSize(end.starts);
    FRowFirst.SetSize(end.rows + 1);
    FFieldCount = field_count;
    FRowBase = FText.Size();
    // What stores lent room left past the rows' end.
    ReleasePages(FText.Data() + FText.Size(), PageDown(FText.Data() + FText.Capacity()));
    ReleasePages(FWords.Data() + FWords.Size(), PageDown(FWords.Data() + FWords.Capacity()));
    ReleasePages(FRowFirst.Data() + FRowFirst.Size(), PageDown(FRowFirst.Data() + FRowFirst.Capacity()));
}

void TRowStore::DiscardRow() {
    if (!FInRow) return;
    FWords.Truncate(FRowFirst.Back());
    FText.Truncate(FRowBase);
    FInRow = false;
    FRowWide = false;
    FCurrentField = 0;
    FPresent = 0;
    FFieldBegin = 0;
}

}  // namespace db

// ---- TField ----

TField::TField(TDataSet* ADataSet, const TFieldDef& def, int index) : FDataSet(ADataSet), FDef(def), FIndex(index) {}

// Reads through the data set's cursor at the time of the call, so one TField serves all rows. An
// empty data set has FCurrent at -1 and raises.
String TField::AsString() const {
    FDataSet->CheckActive();
    if (FDataSet->FCurrent < 0) throw EDatabaseError(u"現在のレコードがありません。");
    return FDataSet->RowValue(FDataSet->FCurrent, FIndex);
}

// ---- TFields ----

TField* TFields::Fields(int index) const {
    if (index < 0 || index >= Count())
        throw EDatabaseError(rtl::Format(u"フィールドのインデックスが範囲外です (%s)", {IntToStr(index)}));
    return FItems[static_cast<std::size_t>(index)].get();
}

// Returns null when no name matches, and the first match when names repeat. FieldByName raises
// instead of returning null.
TField* TFields::FindField(std::u16string_view name) const {
    for (const auto& f : FItems)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField* TFields::FieldByName(std::u16string_view name) const {
    TField* f = FindField(name);
    if (!f) throw EDatabaseError(rtl::Format(u"フィールド '%s' が見つかりません", {String(name)}));
    return f;
}

// ---- TDataSet ----

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
    // The data sources outlive nothing they point to: they forget this data set first.
    while (!FSources.empty()) FSources.back()->SetDataSet(nullptr);
}

void TDataSet::CheckActive() const {
    if (!FActive) throw EDatabaseError(u"閉じているデータセットでは操作を実行できません。");
}

void TDataSet::Open() {
    if (FActive) return;
    std::vector<TFieldDef> defs;
    TRowStore rows;
    try {
        InternalOpenRows(defs, rows);
        // A row the loader left unfinished is not part of the result.
        if (rows.InRow()) rows.DiscardRow();
        // Rows wider than the definitions would hold values no TField can reach, so they fail the
        // open. Narrower ones are widened and read as empty there.
        if (rows.FieldCount() > static_cast<int>(defs.size()))
            throw EDatabaseError(u"行の列数がフィールドの数と合いません。");
        rows.Widen(static_cast<int>(defs.size()));
        FFields.FItems.clear();
        for (std::size_t i = 0; i < defs.size(); ++i)
            FFields.FItems.push_back(std::make_unique<TField>(this, defs[i], static_cast<int>(i)));
    } catch (...) {
        // Whichever step failed, the open ends as a close does, so that a derived class gives
        // back what opening took (a connection opened for this data set alone, say).
        FFields.FItems.clear();
        AfterClose();
        throw;
    }
    FRows = std::move(rows);
    FActive = true;
    FCurrent = IsEmpty() ? -1 : 0;
    FBof = true;
    FEof = IsEmpty();
    // Sent last, when the rows, fields and cursor all agree, because listeners may read them at
    // once.
    DataEvent(TDataEvent::deActiveChange);
}

// Frees the TField objects, so pointers taken from Fields end here; the next Open builds new ones.
// Listeners are told after the state is cleared, and AfterClose runs last.
void TDataSet::Close() {
    if (!FActive) return;
    FActive = false;
    FRows.Reset(0);
    FFields.FItems.clear();
    FCurrent = -1;
    FBof = FEof = true;
    DataEvent(TDataEvent::deActiveChange);
    AfterClose();
}

void TDataSet::First() {
    CheckActive();
    FCurrent = IsEmpty() ? -1 : 0;
    FBof = true;
    FEof = IsEmpty();
    DataEvent(TDataEvent::deDataSetScroll);
}

void TDataSet::Last() {
    CheckActive();
    // Gives -1 for an empty data set, the same mark for no record that First uses.
    FCurrent = FRows.RowCount() - 1;
    FEof = true;
    FBof = IsEmpty();
    DataEvent(TDataEvent::deDataSetScroll);
}

// Moves by up to `distance` rows, stopping at the ends, and returns how far it really went. FEof
// and FBof are set when the move would pass an end, not on reaching the end row: with 3 rows, Next
// from index 1 lands on 2 with FEof false, and another Next stays there, sets FEof and returns 0.
int TDataSet::MoveBy(int distance) {
    CheckActive();
    FBof = FEof = false;
    const int n = FRows.RowCount();
    if (n == 0) {
        FBof = FEof = true;
        return 0;
    }
    int target = FCurrent + distance;
    if (target >= n) {
        target = n - 1;
        FEof = true;
    } else if (target < 0) {
        target = 0;
        FBof = true;
    }
    const int moved = target - FCurrent;
    FCurrent = target;
    if (moved != 0) DataEvent(TDataEvent::deDataSetScroll);
    return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

// Counts from 1; 0 stands for closed or empty.
int TDataSet::RecNo() const { return FActive ? FCurrent + 1 : 0; }

void TDataSet::SetRecNo(int value) {
    CheckActive();
    // A number out of range is ignored without an error, and asking for the current row leaves
    // FBof and FEof alone.
    if (value < 1 || value > FRows.RowCount() || value - 1 == FCurrent) return;
    FCurrent = value - 1;
    FBof = FEof = false;
    DataEvent(TDataEvent::deDataSetScroll);
}

int TDataSet::RecordCount() const {
    CheckActive();
    return FRows.RowCount();
}

// Default loading by way of InternalOpen, for classes that deliver rows as vectors. A class
// overriding this one can fill the row store directly.
void TDataSet::InternalOpenRows(std::vector<TFieldDef>& fields, TRowStore& rows) {
    std::vector<std::vector<String>> values;
    InternalOpen(fields, values);
    rows.Assign(static_cast<int>(fields.size()), values);
}

void TDataSet::InternalOpen(std::vector<TFieldDef>&, std::vector<std::vector<String>>&) {}

void TDataSet::DisableControls() { ++FDisableCount; }

// Calls nest, and only the one that brings the count to 0 sends events. Scrolls held back are not
// repeated; the final deDataSetChange stands in for them.
void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    if (FActiveChangedWhileDisabled) {
        // Cleared before the event, so a listener that disables and enables again doesn't send it
        // twice.
        FActiveChangedWhileDisabled = false;
        DataEvent(TDataEvent::deActiveChange);
    }
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event) {
    if (FDisableCount > 0) {
        if (event == TDataEvent::deActiveChange) FActiveChangedWhileDisabled = true;
        return;
    }
    // A link may react by detaching; work on a copy.
    auto sources = FSources;
    for (TDataSource* s : sources) s->Notify(event);
}

void TDataSet::AttachSource(TDataSource* source) {
    if (std::find(FSources.begin(), FSources.end(), source) == FSources.end()) FSources.push_back(source);
}

void TDataSet::DetachSource(TDataSource* source) {
    FSources.erase(std::remove(FSources.begin(), FSources.end(), source), FSources.end());
}

// ---- TMemoryDataSet ----

void TMemoryDataSet::AddFieldDef(const String& name, TFieldType type, int size) {
    FDefs.push_back(TFieldDef{name, type, size});
}

void TMemoryDataSet::AppendRecord(std::vector<String> values) {
    // Short records are filled with empty values and long ones cut, so the fields must be defined
    // before records are added.
    values.resize(FDefs.size());
    FRecords.push_back(std::move(values));
}

void TMemoryDataSet::InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows) {
    // Copies are handed over, so records appended while open show up only after the next Open.
    fields = FDefs;
    rows = FRecords;
}

// ---- TDataLink ----

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) {
        auto& v = FDataSource->FLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSource = source;
    if (FDataSource) FDataSource->FLinks.push_back(this);
    // Called once the old source has forgotten this link and the new one knows it, so Active and
    // DataSet already give the new answers.
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

bool TDataLink::Active() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active();
}

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    // The data set is released while links are still attached, so they hear of it before being
    // detached one by one.
    SetDataSet(nullptr);
    while (!FLinks.empty()) FLinks.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* data_set) {
    if (data_set == FDataSet) return;
    if (FDataSet) FDataSet->DetachSource(this);
    FDataSet = data_set;
    if (FDataSet) FDataSet->AttachSource(this);
    // Goes straight to the links, even while the data set has its controls disabled.
    Notify(TDataEvent::deActiveChange);
}

void TDataSource::Notify(TDataEvent event) {
    // A copy, because a link that changes its source while being notified alters FLinks.
    auto links = FLinks;
    for (TDataLink* l : links) {
        switch (event) {
            case TDataEvent::deActiveChange: l->ActiveChanged(); break;
            case TDataEvent::deDataSetChange: l->DataSetChanged(); break;
            case TDataEvent::deDataSetScroll: l->DataSetScrolled(); break;
        }
    }
}
