// Data sets whose rows are held in memory (a client-side cursor), their fields, and the data
// sources and data links through which data-aware controls follow them. No Qt.
#pragma once

#include <vector>

#include "rtl/Classes.h"

class TDataSet;
class TDataSource;

// A failure of the data layer ("field not found", "data set closed", ...).
class EDatabaseError : public Exception {
    using Exception::Exception;
};

enum class TFieldType { ftUnknown, ftString, ftWideString, ftInteger, ftFloat, ftDateTime };

// What a field is: its name, type and declared size (characters for text).
struct TFieldDef {
    String Name;
    TFieldType DataType = TFieldType::ftWideString;
    int Size = 0;
};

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
// set opens (InternalOpen); everything else is common.
class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    // Opening fetches all rows (InternalOpen) and makes the first row current; an error leaves
    // the data set closed. Opening an open data set, or closing a closed one, does nothing.
    void Open();
    void Close();
    bool Active() const { return FActive; }
    void SetActive(bool value) { value ? Open() : Close(); }

    // Cursor moves; each raises EDatabaseError on a closed data set.
    void First();
    void Last();
    void Next();   // past the last row: Eof becomes true and the cursor stays on the last row
    void Prior();  // before the first row: Bof becomes true and the cursor stays on the first
    int MoveBy(int distance);  // returns the distance actually moved
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return FRows.empty(); }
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
    // The value of field `field` in row `row` (0-based) without moving the cursor.
    const String& RowValue(int row, int field) const;

    // Suspend and resume the data-aware controls. Calls nest; while the count is above zero the
    // data sources hear nothing; when EnableControls brings it back to zero they are told that
    // the data set changed (and first that it opened or closed, if it did so meanwhile).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

protected:
    // Supplies the field definitions and the rows of the result. Called by Open; an exception
    // leaves the data set closed.
    virtual void InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows) = 0;
    // Called after the data set has closed.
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
    std::vector<std::vector<String>> FRows;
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
