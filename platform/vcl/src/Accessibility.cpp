/*
 * Supplies Qt's accessibility layer with interfaces for widgets that carry one of two dynamic
 * properties. MarkAsGridView and SetAccessibleRole set the properties; Factory, once installed,
 * reads them when Qt asks for a widget's interface and builds a GridTable or a RoleWidget.
 * GridTable makes GridCell objects on demand, registers them with Qt and keeps their ids by child
 * index until the model changes or the table goes. Both classes read the live view and its model
 * at each query, so no cell text, geometry or selection is stored here.
 */
#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <map>

namespace {

constexpr char kRoleProperty[] = "vcl_accessible_role";
constexpr char kGridProperty[] = "vcl_grid_view";

// A cell of the grid, or (row -1) the title over a column.
class GridCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    GridCell(QTableView* view, int row, int column) : FView(view), FRow(row), FColumn(column) {}

    // Row -1, a title, passes the row test even in a grid without rows, so titles stay valid while
    // their column exists. FView is a QPointer and turns null with the view, which makes a cell
    // that outlives it invalid.
    bool isValid() const override {
        return FView && FView->model() && FRow < FView->model()->rowCount() && FColumn < FView->model()->columnCount();
    }
    // A cell stands for no QObject. Qt therefore cannot tie its lifetime to an object, and
    // GridTable has to delete it by its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FView ? FView->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FView.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // Answers the name alone; other kinds of text come back empty. The model's accessible text
    // wins over the display text when it is not empty.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return QString();
        if (IsTitle()) return FView->model()->headerData(FColumn, Qt::Horizontal).toString();
        const QModelIndex index = Index();
        const QString own = index.data(Qt::AccessibleTextRole).toString();
        return own.isEmpty() ? index.data(Qt::DisplayRole).toString() : own;
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Rectangles are wanted in screen coordinates. Titles are measured in the header's viewport
    // and cells in the table's, so each is mapped through its own viewport; both positions already
    // include the scrolling.
    QRect rect() const override {
        if (!isValid()) return QRect();
        if (IsTitle()) {
            QHeaderView* h = FView->horizontalHeader();
            const QRect r(h->sectionViewportPosition(FColumn), 0, h->sectionSize(FColumn), h->height());
            return QRect(h->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        const QRect r = FView->visualRect(Index());
        return QRect(FView->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override { return IsTitle() ? QAccessible::ColumnHeader : QAccessible::Cell; }

    QAccessible::State state() const override {
        QAccessible::State s;
        // Leaves before Index() is used, since that needs a live view and model.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Nothing in the grid is edited: a cell is read only and offers no action, neither
        // Qt's toggle of its selection.
        s.readOnly = true;
        const QRect r = IsTitle() ? QRect() : FView->visualRect(Index());
        if (!IsTitle()) {
            s.selectable = true;
            s.selected = isSelected();
            s.focusable = true;
            s.focused = FView->hasFocus() && FView->currentIndex() == Index();
            // A cell scrolled out of the viewport stays a child of the table and is flagged
            // instead. The empty rectangle of a hidden column intersects nothing, so its cells get
            // the flags too.
            if (!FView->viewport()->rect().intersects(r)) s.invisible = s.offscreen = true;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast to the second base comes before the conversion to void*, because that base lies
        // at another address than the object's start. A title offers no cell interface.
        if (t == QAccessible::TableCellInterface && !IsTitle())
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        return isValid() && !IsTitle() && FView->selectionModel() && FView->selectionModel()->isSelected(Index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return FColumn; }
    int rowIndex() const override { return FRow; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    bool IsTitle() const { return FRow < 0; }
    // Call after isValid() has held: neither the view nor the model is checked here.
    QModelIndex Index() const { return FView->model()->index(FRow, FColumn); }

    QPointer<QTableView> FView;
    int FRow, FColumn;
};

// The grid as a table: the column titles (while shown) and then the cells, row by row, as Qt's
// own item views count their children, so that the view's focus and selection events name the
// right child.
class GridTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridTable(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    // The registered cells would otherwise stay in Qt's table of interfaces after the grid's own
    // interface has gone.
    ~GridTable() override { Forget(); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Titles count as one more row: 3 rows of 4 columns with titles shown give (3 + 1) * 4 = 16
    // children, and 12 with the header hidden.
    int childCount() const override { return (rowCount() + TitleRows()) * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
        // With 4 columns and titles shown, child 2 is row 2 / 4 - 1 = -1, the title of column 2,
        // and child 5 is row 5 / 4 - 1 = 0, column 1. The test for zero columns above keeps the
        // division defined.
        return Cell(index / columns - TitleRows(), index % columns);
    }
    // Searches the cells made so far; one that was never handed out, or was forgotten since, gives
    // -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : FCells)
            if (QAccessible::accessibleInterface(id) == child) return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint p = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = View()->indexAt(p);
        return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Negative rows are refused because Cell() would take row -1 for a title, which is not
        // part of the table's row numbering.
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
        return Cell(row, column);
    }
    int columnCount() const override { return View()->model() ? View()->model()->columnCount() : 0; }
    int rowCount() const override { return View()->model() ? View()->model()->rowCount() : 0; }
    QString columnDescription(int column) const override {
        return View()->model() ? View()->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return QString(); }
    int selectedCellCount() const override { return static_cast<int>(SelectedIndexes().size()); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& i : SelectedIndexes()) cells << Cell(i.row(), i.column());
        return cells;
    }
    QList<int> selectedColumns() const override { return {}; }
    // The selection model lists a row here when all its columns are selected, in no promised
    // order, hence the sort. A partly selected row still counts in selectedCells().
    QList<int> selectedRows() const override {
        QList<int> rows;
        if (!View()->selectionModel()) return rows;
        for (const QModelIndex& i : View()->selectionModel()->selectedRows()) rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return View()->selectionModel() && View()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    // The selection follows the data's current row; it is not changed from outside.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Child indexes depend on the column count, so after a change an old index could name another
    // cell; all are dropped rather than renumbered.
    void modelChange(QAccessibleTableModelChangeEvent*) override { Forget(); }

    // The inverse of child(): with 4 columns and titles shown, row 0, column 1 is stored under (0
    // + 1) * 4 + 1 = 5. Callers check the range, as nothing is checked here.
    QAccessibleInterface* Cell(int row, int column) const {
        const int index = (row + TitleRows()) * columnCount() + column;
        // The id is looked up again instead of keeping a pointer: if Qt no longer knows it, a new
        // cell is made and its id replaces the old one.
        if (auto it = FCells.find(index); it != FCells.end())
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(it->second)) return cell;
        auto* cell = new GridCell(View(), row, column);
        FCells[index] = QAccessible::registerAccessibleInterface(cell);
        return cell;
    }

private:
    QTableView* View() const { return static_cast<QTableView*>(widget()); }
    int TitleRows() const { return View()->horizontalHeader()->isHidden() ? 0 : 1; }
    QModelIndexList SelectedIndexes() const {
        return View()->selectionModel() ? View()->selectionModel()->selectedIndexes() : QModelIndexList();
    }
    // Cells are made again as they are asked for, after the rows or columns changed.
    void Forget() {
        for (const auto& [index, id] : FCells) QAccessible::deleteAccessibleInterface(id);
        FCells.clear();
    }

    mutable std::map<int, QAccessible::Id> FCells;
};

// Defined after GridTable because it needs the complete class. The result is empty when the titles
// are hidden or the view's interface is not a GridTable.
QList<QAccessibleInterface*> GridCell::columnHeaderCells() const {
    auto* table = dynamic_cast<GridTable*>(parent());
    if (!table || !FView || FView->horizontalHeader()->isHidden()) return {};
    return {table->Cell(-1, FColumn)};
}

// A widget whose role the control decides, and may change (a panel that gets a caption).
class RoleWidget : public QAccessibleWidget {
public:
    explicit RoleWidget(QWidget* w) : QAccessibleWidget(w) {}
    // Reads the property at each query, so a later SetAccessibleRole takes effect without a new
    // interface.
    QAccessible::Role role() const override {
        return static_cast<QAccessible::Role>(widget()->property(kRoleProperty).toInt());
    }
};

// Returning null leaves the object to Qt's other factories and its built-in interfaces. The grid
// mark is tested before the role, so a view with both is described as a table.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // A grid's view being destroyed is a plain widget by now (Qt asks while ~QWidget runs): no
    // table to describe then.
    if (widget->property(kGridProperty).toBool()) {
        auto* view = qobject_cast<QTableView*>(widget);
        return view ? new GridTable(view) : nullptr;
    }
    if (widget->property(kRoleProperty).isValid()) return new RoleWidget(widget);
    return nullptr;
}

}  // namespace

namespace vcl {

void InstallAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&Factory);
}

// Stored as an int, which RoleWidget::role() casts back. The property's mere presence is what
// makes Factory choose a RoleWidget.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void MarkAsGridView(QTableView* view) { view->setProperty(kGridProperty, true); }

}  // namespace vcl
