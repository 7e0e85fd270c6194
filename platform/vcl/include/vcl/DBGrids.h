// The data grid: a read-only table of a data source's rows in persistent columns bound by field
// name, with the toolkit's grid options.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Controls.h"

class QTableView;
class TDataSource;
class TDBGrid;
class TPopupMenu;

namespace vcl {
class GridModel;
}

enum class TDBGridOption {
    dgEditing,
    dgAlwaysShowEditor,
    dgTitles,
    dgIndicator,
    dgColumnResize,
    dgColLines,
    dgRowLines,
    dgTabs,
    dgRowSelect,
    dgAlwaysShowSelection,
    dgConfirmDelete,
    dgCancelOnExit,
    dgMultiSelect,
    dgTitleClick,
    dgTitleHotTrack
};
using TDBGridOptions = TSet<TDBGridOption>;

// The title of a column: caption (the field name when empty), alignment and font.
class TColumnTitle {
public:
    const String& Caption() const { return FCaption; }
    void SetCaption(const String& v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);

private:
    friend class TColumn;
    explicit TColumnTitle(class TColumn* column) : FColumn(column) {}
    TColumn* FColumn;
    String FCaption;
    TAlignment FAlignment = TAlignment::taLeftJustify;
};

// One persistent column: the field it shows (by name), its width in pixels, the alignment of its
// cells, whether it is shown.
class TColumn {
public:
    const String& FieldName() const { return FFieldName; }
    void SetFieldName(const String& v);
    int Width() const { return FWidth; }
    void SetWidth(int v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    // Kept for what the layout says; a column of plain fields has nothing to expand.
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool v) { FExpanded = v; }
    TColumnTitle* Title() { return &FTitle; }
    const TColumnTitle* Title() const { return &FTitle; }
    int Index() const { return FIndex; }
    // The caption the grid shows over it: the title's caption, else the field name.
    String DisplayTitle() const { return FTitle.Caption().empty() ? FFieldName : FTitle.Caption(); }

private:
    friend class TDBGridColumns;
    friend class TColumnTitle;
    friend class TDBGrid;
    TColumn(TDBGrid* grid, int index) : FGrid(grid), FIndex(index), FTitle(this) {}
    void Changed();
    TDBGrid* FGrid;
    int FIndex;
    String FFieldName;
    int FWidth = 64;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    bool FVisible = true;
    bool FExpanded = false;
    TColumnTitle FTitle;
};

class TDBGridColumns {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // An index outside the columns raises std::out_of_range.
    TColumn* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)).get(); }
    TColumn* operator[](int index) const { return Items(index); }
    TColumn* Add();
    void Clear();

private:
    friend class TDBGrid;
    explicit TDBGridColumns(TDBGrid* grid) : FGrid(grid) {}
    TDBGrid* FGrid;
    std::vector<std::unique_ptr<TColumn>> FItems;
};

// What a grid shows of its data source: the seam through which the data layer's binding feeds
// the grid. The binding tells the grid of changes with TDBGrid::RowsChanged and
// CurrentRowChanged; the grid asks for what it paints and reports where the user moved.
class TGridRows {
public:
    virtual ~TGridRows() = default;
    virtual int RowCount() = 0;
    // The display text of the field named `FieldName` in row `Row` (0-based); "" for a field
    // the data does not have.
    virtual String DisplayText(int Row, const String& FieldName) = 0;
    // The data's current row, -1 when there is none.
    virtual int CurrentRow() = 0;
    // The user made `Row` the current row.
    virtual void SetCurrentRow(int Row) = 0;
};

namespace vcl {

// Makes the rows for a grid whose data source was set (nullptr: nothing to show). The factory in
// place from the start is DataSourceRows; an empty one leaves every grid with its titles over
// no rows.
using TGridRowsFactory = std::function<std::unique_ptr<TGridRows>(TDBGrid& Grid, TDataSource* Source)>;
void SetGridRowsFactory(TGridRowsFactory factory);

// The rows of a data source, followed through a data link: the rows of its data set while that
// is open (none while it is closed), each cell read from the data set only when the grid asks
// for it, the data set's current row as the grid's, and the grid's moves passed on to the data
// set. While the data set's controls are disabled the grid keeps the row count and current row
// it last heard of; EnableControls brings it up to date. A column whose field the data set does
// not have shows empty cells.
std::unique_ptr<TGridRows> DataSourceRows(TDBGrid& Grid, TDataSource* Source);

}  // namespace vcl

// A data grid (QTableView). Cells are never edited; with dgRowSelect a click selects the whole
// row; with dgIndicator a narrow first column marks the current row (Qt's row numbers are not
// shown); dgTitles shows the column titles in TitleFont. The copy shortcut (Ctrl+C and the
// platform's own) puts the selected rows (the current one when none is) on the clipboard, in the
// grid's order, each a line of its shown columns' texts separated by tabs; a cell whose text is
// cut off shows its whole text as a tooltip. A right click in the grid (after it has made the row
// under the pointer the current one) and the menu key (at the current cell) pop up its PopupMenu.
// Defaults as the toolkit's: colour
// clWindow, options dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
// dgTabs, dgConfirmDelete, dgCancelOnExit; tab stop on.
class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(TComponent* AOwner);
    ~TDBGrid() override;
    QTableView* View() const;

    TDataSource* DataSource() const { return FDataSource; }
    // Binds the grid through the registered rows factory; the binding must set nullptr here
    // before the data source is freed.
    void SetDataSource(TDataSource* v);

    // Feeds the grid directly (tests; a binding that is not made by the factory).
    void SetRows(std::unique_ptr<TGridRows> rows);
    TGridRows* Rows() const { return FRows.get(); }
    // The rows changed as a whole (opened, closed, refetched).
    void RowsChanged();
    // The data's current row moved.
    void CurrentRowChanged();

    TDBGridOptions Options() const { return FOptions; }
    void SetOptions(TDBGridOptions v);
    TDBGridColumns* Columns() { return &FColumns; }
    TFont* TitleFont() { return &FTitleFont; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }

    // The menu of the right click and the menu key; nullptr (the default): none. The grid does
    // not own it; it must outlive the grid or be set back to nullptr first.
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* v) { FPopupMenu = v; }
    // Puts every row on the clipboard, in the grid's order, as the copy shortcut puts the
    // selected ones; an empty grid leaves the clipboard as it was.
    void CopyAllRows();

    // The width of the indicator column, in pixels.
    static constexpr int IndicatorWidth = 11;

protected:
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend class TColumn;
    friend class TDBGridColumns;
    friend class vcl::GridModel;
    void ColumnsChanged();
    void ApplyOptions();
    void ApplyTitleFont();
    void SyncCurrent();
    int ModelColumn(int column_index) const;

    TDataSource* FDataSource = nullptr;
    TPopupMenu* FPopupMenu = nullptr;
    std::unique_ptr<TGridRows> FRows;
    TDBGridOptions FOptions{
        TDBGridOption::dgEditing,      TDBGridOption::dgTitles,        TDBGridOption::dgIndicator,
        TDBGridOption::dgColumnResize, TDBGridOption::dgColLines,      TDBGridOption::dgRowLines,
        TDBGridOption::dgTabs,         TDBGridOption::dgConfirmDelete, TDBGridOption::dgCancelOnExit};
    TDBGridColumns FColumns;
    TFont FTitleFont;
    bool FReadOnly = false;
    bool FSyncing = false;
    std::unique_ptr<vcl::GridModel> FModel;
    std::unique_ptr<QObject> FDelegate;
};
