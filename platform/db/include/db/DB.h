// Data sets whose rows are held in memory (a client-side cursor), their fields, and the data
// sources and data links through which data-aware controls follow them. No Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/Classes.h"

class TDataSet;
class TDataSource;

// A failure of the data layer ("field not found", "data set closed", ...).
class EDatabaseError : public Exception {
    using Exception::Exception;
};

enum class TFieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftInteger,
    ftFloat,
    ftDateTime,
    ftBoolean,
    ftCurrency,
    ftWideMemo
};

// What a field is: its name, type and declared size (characters for text).
struct TFieldDef {
    String Name;
    TFieldType DataType = TFieldType::ftWideString;
    int Size = 0;
};

namespace db {

// A growable array of plain values kept in one block obtained with malloc and grown with realloc,
// so that a large block grows in place (the system remaps its pages) instead of being copied
// beside its old self, and pages reserved but not yet written cost no memory. A buffer may instead
// be lent a part of another's block (Lend): it then fills that part, never past it, and never
// frees it.
template <class T>
class TPlainBuffer {
public:
    TPlainBuffer() = default;
    TPlainBuffer(const TPlainBuffer&) = delete;
    TPlainBuffer& operator=(const TPlainBuffer&) = delete;
    TPlainBuffer(TPlainBuffer&& other) noexcept { Swap(other); }
    TPlainBuffer& operator=(TPlainBuffer&& other) noexcept {
        TPlainBuffer(std::move(other)).Swap(*this);
        return *this;
    }
    ~TPlainBuffer() {
        if (FOwned) std::free(FData);
    }

    std::size_t Size() const { return FSize; }
    const T* Data() const { return FData; }
    T* Data() { return FData; }
    T& operator[](std::size_t i) { return FData[i]; }
    const T& operator[](std::size_t i) const { return FData[i]; }
    T& Back() { return FData[FSize - 1]; }
    const T& Back() const { return FData[FSize - 1]; }

    void Push(T value) {
        if (FSize == FCapacity) Grow(FSize + 1);
        FData[FSize++] = value;
    }
    void Append(const T* values, std::size_t count) {
        if (count == 0) return;
        if (FCapacity - FSize < count) Grow(FSize + count);
        std::copy(values, values + count, FData + FSize);
        FSize += count;
    }
    void Reserve(std::size_t capacity) {
        if (capacity > FCapacity) Grow(capacity);
    }
    std::size_t Capacity() const { return FCapacity; }
    // Takes the first `size` values (up to the capacity) as the buffer's, as written through
    // Data().
    void SetSize(std::size_t size) { FSize = size < FCapacity ? size : FCapacity; }
    void Truncate(std::size_t size) {
        if (size < FSize) FSize = size;
    }
    // Empties the buffer; an owned block is freed, a lent one kept.
    void Clear() {
        FSize = 0;
        if (!FOwned) return;
        std::free(FData);
        FData = nullptr;
        FCapacity = 0;
    }
    // Makes the buffer, emptied, fill the `capacity` values at `data` of another buffer's block.
    void Lend(T* data, std::size_t capacity) {
        TPlainBuffer().Swap(*this);
        FData = data;
        FCapacity = capacity;
        FOwned = false;
    }
    bool Lent() const { return !FOwned; }
    void Swap(TPlainBuffer& other) noexcept {
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
        std::swap(FCapacity, other.FCapacity);
        std::swap(FOwned, other.FOwned);
    }

private:
    void Grow(std::size_t need) {
        if (!FOwned) throw std::length_error("past the room lent");
        std::size_t capacity = FCapacity < 1024 ? 1024 : FCapacity + FCapacity / 2;
        if (capacity < need) capacity = need;
        void* p = std::realloc(FData, capacity * sizeof(T));
        if (!p) throw std::bad_alloc();
        FData = static_cast<T*>(p);
        FCapacity = capacity;
    }
    T* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
    bool FOwned = true;
};

// The rows of a result, compactly: the text of every value in one buffer, row after row and
// field after field, and for each row a table of 16-bit words: where its text starts (two words)
// and where each of its values ends, counted from there. A row of more than 65,535 units of text
// takes two words for each end instead (a wide row, marked in the top bit of its start), so a
// store holds up to 2^31 - 1 units of text. Empty fields at the end of a row take no room. A row
// is built field by field (BeginRow, AppendText, EndField, ..., EndRow) or added whole
// (AppendRow).
class TRowStore {
public:
    explicit TRowStore(int field_count = 0);

    // Forgets every row and sets the number of fields.
    void Reset(int field_count);
    int FieldCount() const { return FFieldCount; }
    int RowCount() const { return static_cast<int>(FRowFirst.Size()) - 1; }
    // The value of a field of a row; empty outside the rows and fields.
    std::u16string_view Value(int row, int field) const {
        if (row < 0 || row >= RowCount() || field < 0 || field >= FFieldCount) return {};
        const std::uint32_t first = FRowFirst[static_cast<std::size_t>(row)];
        const std::uint32_t words = FRowFirst[static_cast<std::size_t>(row) + 1] - first;
        const std::uint16_t* w = FWords.Data() + first;
        const std::uint32_t head = Word32(w);
        const char16_t* text = FText.Data() + (head & ~kWideRow);
        const auto f = static_cast<std::uint32_t>(field);
        if (!(head & kWideRow)) {
            if (f + 2 >= words) return {};
            const std::uint32_t begin = f == 0 ? 0 : w[1 + f];
            return {text + begin, w[2 + f] - begin};
        }
        if (2 * f + 2 >= words) return {};
        const std::uint32_t begin = f == 0 ? 0 : Word32(w + 2 * f);
        return {text + begin, Word32(w + 2 + 2 * f) - begin};
    }

    // Missing trailing values are empty; values past the last field are dropped.
    void AppendRow(const std::vector<String>& values);
    // Reset(field_count), then AppendRow for each of `rows`: a result held as strings, packed.
    void Assign(int field_count, const std::vector<std::vector<String>>& rows);

    // A row built in steps. Text given for a field past the last one is dropped; the fields that
    // the row does not reach are empty. EndRow ends the field being built; DiscardRow drops the
    // row being built.
    void BeginRow();
    void AppendText(const char16_t* text, std::size_t length) {
        if (FCurrentField < FFieldCount) FText.Append(text, length);
    }
    void AppendChar(char16_t c) {
        if (FCurrentField < FFieldCount) FText.Push(c);
    }
    void EndField() {
        if (FInRow && FCurrentField < FFieldCount && !FRowWide && FWords.Size() < FWords.Capacity()) {
            // The common case, written here so that a reader's loop keeps it inline.
            const std::size_t end = FText.Size() - FRowBase;
            if (end <= 0xFFFF) {
                if (end != FFieldBegin) FPresent = FCurrentField + 1;
                FFieldBegin = end;
                FWords.Push(static_cast<std::uint16_t>(end));
                ++FCurrentField;
                return;
            }
        }
        EndFieldSlow();
    }
    void EndRow();
    void DiscardRow();
    bool InRow() const { return FInRow; }
    // 0-based field that the row being built is at; the text it holds so far.
    int CurrentField() const { return FCurrentField; }
    std::u16string_view CurrentText() const {
        if (!FInRow || FCurrentField >= FFieldCount) return {};
        const std::size_t begin = FRowBase + FFieldBegin;
        return {FText.Data() + begin, FText.Size() - begin};
    }

    // Appends the rows of `other` after those held (none being built), each cut to this store's
    // fields: values past its last field are dropped, as AppendRow drops them.
    void AppendRows(const TRowStore& other);

    // Rows of stores made apart, joined on several threads. ReserveJoin makes room for at most
    // `text` units of text, `starts` words of the rows' tables and `rows` rows after the rows held
    // (none being built); CopyRowsAt copies a store's rows, each as narrow as the store to be
    // (RowsFit), to the place the stores before it leave, and may run on several threads at once
    // for stores of separate places; EndJoin makes the rows up to `end` the store's, with
    // `field_count` fields. The store is not otherwise used in between.
    struct TJoinPlace {
        std::size_t text = 0, starts = 0, rows = 0;
    };
    TJoinPlace JoinStart() const { return {FText.Size(), FWords.Size(), FRowFirst.Size() - 1}; }
    static TJoinPlace JoinSize(const TRowStore& other) {
        return {other.FText.Size(), other.FWords.Size(), other.FRowFirst.Size() - 1};
    }
    // True when no row of `other` has a value past the first `field_count` fields.
    static bool RowsFit(const TRowStore& other, int field_count);
    void ReserveJoin(std::size_t text, std::size_t starts, std::size_t rows);
    void CopyRowsAt(const TRowStore& other, TJoinPlace at);
    void EndJoin(TJoinPlace end, int field_count);
    // A store may instead be built right in the room ReserveJoin made: LendRoom makes `piece`
    // (emptied, with `field_count` fields) fill the room from the first page that begins at or
    // after `at` (PageRoom() values at most further on), up to its end (more raises
    // std::length_error), and MoveRowsAt moves its rows to `at` as CopyRowsAt would copy them,
    // then empties it, giving the memory of the room they leave back to the system as they go.
    // Rows built at a place move only down, onto room that no other store fills any more and
    // that no store moving at the same time takes. EndJoin gives back what lent room left past
    // the end of the rows.
    // The values of two bytes or more that a page holds at most: the system's page size over two.
    static std::size_t PageRoom();
    void LendRoom(TRowStore& piece, TJoinPlace at, int field_count);
    void MoveRowsAt(TRowStore& piece, TJoinPlace at);
    // Where a store lent room fills it: the text, start and row first place of its first row.
    TJoinPlace LentPlace(const TRowStore& piece) const;

    // More fields for every row, each new one empty in the rows held (a table whose width shows
    // only as it is read). Allowed while a row is being built: the fields that row has already
    // passed stay empty, and the next field ended is the one it is at. Fewer fields are not
    // allowed.
    void Widen(int field_count);

    // Bytes held, for those who watch memory.
    std::size_t MemoryUsed() const {
        return (FText.Size() + FWords.Size()) * sizeof(char16_t) + FRowFirst.Size() * sizeof(std::uint32_t);
    }

private:
    // The top bit of a row's start: its ends take two words each.
    static constexpr std::uint32_t kWideRow = 0x80000000u;
    // Text past this is refused: a row's start must leave the top bit free.
    static constexpr std::size_t kMaxText = kWideRow - 1;
    static std::uint32_t Word32(const std::uint16_t* w) { return w[0] | static_cast<std::uint32_t>(w[1]) << 16; }
    // The values that row `row` holds up to its last non-empty one.
    std::uint32_t Present(std::size_t row) const;
    // Adds `add` to the start of each of `rows` rows whose words begin at `words`, row r's at
    // words + first[r].
    static void MoveRowStarts(std::uint16_t* words, const std::uint32_t* first, std::size_t rows, std::size_t add);
    // Ends the field being built at `end` units into the row, widening the row where it must.
    void PushEnd(std::size_t end);
    void EndFieldSlow();
    // Raises an error where rows of `size` do not fit the room made at `at`.
    void CheckJoinRoom(TJoinPlace size, TJoinPlace at) const;
    int FFieldCount = 0;
    int FCurrentField = 0;
    int FPresent = 0;  // fields of the row being built, up to its last one that is not empty
    bool FInRow = false;
    bool FRowWide = false;        // the row being built takes two words an end
    std::size_t FRowBase = 0;     // where the text of the row being built (or the next) starts
    std::size_t FFieldBegin = 0;  // where the field being built starts, counted from FRowBase
    TPlainBuffer<char16_t> FText;
    // Each row's words, row after row: its start in FText (low word first), then the end of
    // each of its values up to its last non-empty one, counted from the start.
    TPlainBuffer<std::uint16_t> FWords;
    // Where each row's words begin in FWords, and one more: where the next row's will.
    TPlainBuffer<std::uint32_t> FRowFirst;
};

}  // namespace db

using db::TRowStore;

// One column of an open data set. Its value is that of the data set's current record.
class TField : public TObject {
public:
    TField(TDataSet* ADataSet, const TFieldDef& def, int index);

    const String& FieldName() const { return FDef.Name; }
    TFieldType DataType() const { return FDef.DataType; }
    int Size() const { return FDef.Size; }
    int Index() const { return FIndex; }
    TDataSet* DataSet() const { return FDataSet; }

    // The current record's value; raises EDatabaseError when the data set has no current record.
    String AsString() const;
    String DisplayText() const { return AsString(); }
    // An empty value counts as null (text files have no other way to say "no value").
    bool IsNull() const { return AsString().empty(); }

private:
    TDataSet* FDataSet;
    TFieldDef FDef;
    int FIndex;
};

// The fields of a data set, in column order.
class TFields : public TObject {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EDatabaseError for an index outside the list.
    TField* Fields(int index) const;
    TField* operator[](int index) const { return Fields(index); }
    // The field of that name, ASCII case ignored; nullptr when there is none.
    TField* FindField(std::u16string_view name) const;
    // As FindField, but raises EDatabaseError "フィールド 'name' が見つかりません" when absent.
    TField* FieldByName(std::u16string_view name) const;

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> FItems;
};

// What a data set tells its data sources.
enum class TDataEvent { deActiveChange, deDataSetChange, deDataSetScroll };

// A data set: a cursor over rows held in memory. A derived class supplies the rows when the data
// set opens (InternalOpenRows); everything else is common.
class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    // Opening fetches all rows (InternalOpen) and makes the first row current; an error leaves
    // the data set closed, as Close does (AfterClose is called). Opening an open data set, or
    // closing a closed one, does nothing.
    void Open();
    void Close();
    bool Active() const { return FActive; }
    void SetActive(bool value) { value ? Open() : Close(); }

    // Cursor moves; each raises EDatabaseError on a closed data set.
    void First();
    void Last();
    void Next();               // past the last row: Eof becomes true and the cursor stays on the last row
    void Prior();              // before the first row: Bof becomes true and the cursor stays on the first
    int MoveBy(int distance);  // returns the distance actually moved
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return FRows.RowCount() == 0; }
    // 1-based number of the current row; 0 when there is none (closed or empty).
    int RecNo() const;
    void SetRecNo(int value);
    // The exact number of rows; EDatabaseError on a closed data set.
    int RecordCount() const;

    TFields* Fields() { return &FFields; }
    const TFields* Fields() const { return &FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FieldByName(std::u16string_view name) const { return FFields.FieldByName(name); }
    TField* FindField(std::u16string_view name) const { return FFields.FindField(name); }
    // The value of field `field` in row `row` (0-based) without moving the cursor; empty outside
    // the rows and fields.
    String RowValue(int row, int field) const { return String(RowText(row, field)); }
    // The same value as a view into the data set's rows, valid until the data set closes.
    std::u16string_view RowText(int row, int field) const { return FRows.Value(row, field); }

    // Suspend and resume the data-aware controls. Calls nest; while the count is above zero the
    // data sources hear nothing; when EnableControls brings it back to zero they are told that
    // the data set changed (and first that it opened or closed, if it did so meanwhile).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

protected:
    // Supplies the field definitions and the rows of the result. Called by Open; an exception
    // here or in Open's own checks of the result leaves the data set closed and is followed by
    // AfterClose. The default asks InternalOpen for the rows as strings.
    virtual void InternalOpenRows(std::vector<TFieldDef>& fields, TRowStore& rows);
    // The rows as one string a value, for data sets that have them so; see InternalOpenRows.
    virtual void InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows);
    // Called after the data set has closed, and after an open that failed.
    virtual void AfterClose() {}
    void CheckActive() const;

private:
    friend class TDataSource;
    friend class TField;
    void DataEvent(TDataEvent event);
    void AttachSource(TDataSource* source);
    void DetachSource(TDataSource* source);

    bool FActive = false;
    bool FEof = true;
    bool FBof = true;
    int FCurrent = -1;  // 0-based index of the current row, -1 when none
    int FDisableCount = 0;
    bool FActiveChangedWhileDisabled = false;
    TFields FFields;
    TRowStore FRows;
    std::vector<TDataSource*> FSources;
};

// A data set over rows that the program adds itself: define the fields, append the records,
// open. The rows stay when it closes.
class TMemoryDataSet : public TDataSet {
public:
    using TDataSet::TDataSet;
    void AddFieldDef(const String& name, TFieldType type = TFieldType::ftWideString, int size = 0);
    // Missing trailing values are empty; values past the last field are dropped.
    void AppendRecord(std::vector<String> values);
    void ClearRecords() { FRecords.clear(); }

protected:
    void InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows) override;

private:
    std::vector<TFieldDef> FDefs;
    std::vector<std::vector<String>> FRecords;
};

// The receiving end of a data source: data-aware controls derive from it.
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;  // a data set is linked and open

protected:
    friend class TDataSource;
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled() {}

private:
    TDataSource* FDataSource = nullptr;
};

// Links one data set to any number of data links (grids and other data-aware controls).
class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* data_set);

private:
    friend class TDataSet;
    friend class TDataLink;
    void Notify(TDataEvent event);
    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FLinks;
};
