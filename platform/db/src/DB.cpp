#include "db/DB.h"

#include <algorithm>

namespace {

const String& EmptyString() {
    static const String empty;
    return empty;
}

}  // namespace

// ---- TField ----

TField::TField(TDataSet* ADataSet, const TFieldDef& def, int index)
    : FDataSet(ADataSet), FDef(def), FIndex(index) {}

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
    std::vector<std::vector<String>> rows;
    InternalOpen(defs, rows);
    FFields.FItems.clear();
    for (std::size_t i = 0; i < defs.size(); ++i)
        FFields.FItems.push_back(std::make_unique<TField>(this, defs[i], static_cast<int>(i)));
    for (auto& r : rows) r.resize(defs.size());
    FRows = std::move(rows);
    FActive = true;
    FCurrent = FRows.empty() ? -1 : 0;
    FBof = true;
    FEof = FRows.empty();
    DataEvent(TDataEvent::deActiveChange);
}

void TDataSet::Close() {
    if (!FActive) return;
    FActive = false;
    FRows.clear();
    FFields.FItems.clear();
    FCurrent = -1;
    FBof = FEof = true;
    DataEvent(TDataEvent::deActiveChange);
    AfterClose();
}

void TDataSet::First() {
    CheckActive();
    FCurrent = FRows.empty() ? -1 : 0;
    FBof = true;
    FEof = FRows.empty();
    DataEvent(TDataEvent::deDataSetScroll);
}

void TDataSet::Last() {
    CheckActive();
    FCurrent = static_cast<int>(FRows.size()) - 1;
    FEof = true;
    FBof = FRows.empty();
    DataEvent(TDataEvent::deDataSetScroll);
}

int TDataSet::MoveBy(int distance) {
    CheckActive();
    FBof = FEof = false;
    const int n = static_cast<int>(FRows.size());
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

int TDataSet::RecNo() const { return FActive ? FCurrent + 1 : 0; }

void TDataSet::SetRecNo(int value) {
    CheckActive();
    if (value < 1 || value > static_cast<int>(FRows.size()) || value - 1 == FCurrent) return;
    FCurrent = value - 1;
    FBof = FEof = false;
    DataEvent(TDataEvent::deDataSetScroll);
}

int TDataSet::RecordCount() const {
    CheckActive();
    return static_cast<int>(FRows.size());
}

const String& TDataSet::RowValue(int row, int field) const {
    if (row < 0 || row >= static_cast<int>(FRows.size())) return EmptyString();
    const auto& r = FRows[static_cast<std::size_t>(row)];
    if (field < 0 || field >= static_cast<int>(r.size())) return EmptyString();
    return r[static_cast<std::size_t>(field)];
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::EnableControls() {
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    if (FActiveChangedWhileDisabled) {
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
    values.resize(FDefs.size());
    FRecords.push_back(std::move(values));
}

void TMemoryDataSet::InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows) {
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
    SetDataSet(nullptr);
    while (!FLinks.empty()) FLinks.back()->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* data_set) {
    if (data_set == FDataSet) return;
    if (FDataSet) FDataSet->DetachSource(this);
    FDataSet = data_set;
    if (FDataSet) FDataSet->AttachSource(this);
    Notify(TDataEvent::deActiveChange);
}

void TDataSource::Notify(TDataEvent event) {
    auto links = FLinks;
    for (TDataLink* l : links) {
        switch (event) {
            case TDataEvent::deActiveChange: l->ActiveChanged(); break;
            case TDataEvent::deDataSetChange: l->DataSetChanged(); break;
            case TDataEvent::deDataSetScroll: l->DataSetScrolled(); break;
        }
    }
}
