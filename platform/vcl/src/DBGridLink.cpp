// The grid's binding to a data source: a data link that answers the grid's questions from the
// data set and tells the grid when the data set opened, closed, changed or moved.
#include "db/DB.h"
#include "vcl/DBGrids.h"

namespace {

class TGridDataLink : public TDataLink, public TGridRows {
public:
    TGridDataLink(TDBGrid& grid, TDataSource* source) : FGrid(grid) {
        SetDataSource(source);
        FNotify = true;  // the grid takes these rows (and repaints) once the factory returns
    }

    ~TGridDataLink() override {
        FNotify = false;
        SetDataSource(nullptr);
    }

    int RowCount() override { return FRowCount; }

    String DisplayText(int Row, const String& FieldName) override {
        TDataSet* ds = DataSet();
        if (!ds || !ds->Active() || Row < 0 || Row >= FRowCount) return String();
        const int field = FieldIndex(*ds, FieldName);
        if (field < 0) return String();
        return ds->RowValue(Row, field);
    }

    int CurrentRow() override { return FCurrent; }

    void SetCurrentRow(int Row) override {
        TDataSet* ds = DataSet();
        if (!ds || !ds->Active() || Row < 0 || Row >= FRowCount) return;
        ds->SetRecNo(Row + 1);
        // A data set whose controls are disabled does not say that it moved; the grid is
        // where the user put it all the same.
        FCurrent = ds->RecNo() - 1;
    }

protected:
    void ActiveChanged() override { Refetch(); }
    void DataSetChanged() override { Refetch(); }
    void DataSetScrolled() override {
        TDataSet* ds = DataSet();
        FCurrent = ds && ds->Active() ? ds->RecNo() - 1 : -1;
        if (FNotify) FGrid.CurrentRowChanged();
    }

private:
    // What the grid shows is taken anew: the row count, the current row, and where each field
    // is (the fields of a data set change with each opening).
    void Refetch() {
        TDataSet* ds = DataSet();
        const bool open = ds && ds->Active();
        FRowCount = open ? ds->RecordCount() : 0;
        FCurrent = open ? ds->RecNo() - 1 : -1;
        FFieldIndex.clear();
        if (FNotify) FGrid.RowsChanged();
    }

    // The field's position in the data set, -1 when it has none of that name. Painting asks for
    // the same few names over and over: each is looked up once per opening.
    int FieldIndex(const TDataSet& ds, const String& name) {
        for (const auto& [n, index] : FFieldIndex)
            if (n == name) return index < ds.FieldCount() ? index : -1;
        const TField* f = ds.FindField(name);
        const int index = f ? f->Index() : -1;
        FFieldIndex.emplace_back(name, index);
        return index;
    }

    TDBGrid& FGrid;
    bool FNotify = false;
    int FRowCount = 0;
    int FCurrent = -1;
    std::vector<std::pair<String, int>> FFieldIndex;
};

}  // namespace

namespace vcl {

std::unique_ptr<TGridRows> DataSourceRows(TDBGrid& Grid, TDataSource* Source) {
    if (!Source) return nullptr;
    return std::make_unique<TGridDataLink>(Grid, Source);
}

}  // namespace vcl
