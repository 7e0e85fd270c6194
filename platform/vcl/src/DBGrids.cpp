/*
 * Shows rows from a data source in a QTableView. GridModel answers the view's questions from the
 * row source and the column list, GridView adds copying, tooltips and the pop-up menu, and a
 * delegate paints the indicator column and the focus frame. New rows enter through SetRows, which
 * resets the model, lays the columns out again and moves the view to the data's current row; a row
 * picked in the view goes back to the row source. FSyncing is set while the grid changes the view
 * itself, so that those changes are not taken for the user's.
 */
#include "vcl/DBGrids.h"

#include <algorithm>

#include <QAbstractTableModel>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>

#include "Accessibility.h"
#include "QtText.h"
#include "vcl/Menus.h"

namespace {

using vcl::ToQ;

// A static inside the function is built on first use, so the factory can be set or read during
// static initialisation in another source file.
vcl::TGridRowsFactory& RowsFactory() {
    static vcl::TGridRowsFactory factory = vcl::DataSourceRows;
    return factory;
}

Qt::Alignment ToQtAlignment(TAlignment a) {
    switch (a) {
        case TAlignment::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
        case TAlignment::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
        default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

namespace vcl {

// Takes effect at the next SetDataSource; grids that already have their rows keep them. With an
// empty factory SetDataSource leaves the grid without rows.
void SetGridRowsFactory(TGridRowsFactory factory) { RowsFactory() = std::move(factory); }

// The grid's model: the indicator column (if any), then one column per persistent column; the
// rows are the data's.
class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(TDBGrid* grid) : FGrid(grid) {}

    // A valid parent means Qt is asking for the children of a cell, and a table has none. If the
    // row source throws, n stays 0 and the grid is empty.
    int rowCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid() || !FGrid->FRows) return 0;
        int n = 0;
        Guard([&] { n = FGrid->FRows->RowCount(); });
        return std::max(0, n);
    }

    int columnCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        // ModelColumn(0) is the number of columns before the first data column: 1 with the
        // indicator, otherwise 0.
        return FGrid->ModelColumn(0) + FGrid->FColumns.Count();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Screen readers name the indicator cells by their row.
        if (role == Qt::AccessibleTextRole && index.isValid() && index.column() < FGrid->ModelColumn(0))
            return QStringLiteral("行 %1").arg(index.row() + 1);
        // With the indicator shown, model column 0 gives -1 and so has no text or alignment, while
        // model column 1 gives the first grid column.
        const int c = index.column() - FGrid->ModelColumn(0);
        if (!index.isValid() || c < 0 || c >= FGrid->FColumns.Count()) return {};
        const TColumn* col = FGrid->FColumns.Items(c);
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ToQtAlignment(col->Alignment()));
        if (role != Qt::DisplayRole || !FGrid->FRows) return {};
        String text;
        Guard([&] { text = FGrid->FRows->DisplayText(index.row(), col->FieldName()); });
        return ToQ(text);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal) return {};
        const int c = section - FGrid->ModelColumn(0);
        if (c < 0 || c >= FGrid->FColumns.Count()) return {};
        const TColumn* col = FGrid->FColumns.Items(c);
        if (role == Qt::DisplayRole) return ToQ(col->DisplayTitle());
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ToQtAlignment(col->Title()->Alignment()));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // never editable
    }

    void Reset() {
        beginResetModel();
        // Cleared before endResetModel, because the views query the model again as soon as the
        // reset ends, and a failure then belongs to the new data.
        FReported = false;
        endResetModel();
    }

private:
    // Painting asks for data many times a second: a failing data source is reported once per
    // reset, not once per cell.
    template <class F>
    void Guard(F&& f) const {
        // No exception may pass through Qt's painting code, so it stops here and the caller keeps
        // the default it started with: no rows, or an empty text.
        try {
            f();
        } catch (...) {
            if (!FReported) {
                // Set before the report: if reporting opens a box, that box's event loop can
                // repaint the grid and come back here with the same failure.
                FReported = true;
                HandleEventException(FGrid);
            }
        }
    }

    TDBGrid* FGrid;
    mutable bool FReported = false;
};

}  // namespace vcl

namespace {

// A cell's text as a field of tab-separated lines: one that holds a tab or a line break is
// quoted, its quotes doubled, as spreadsheets read it.
QString TsvField(const QString& text) {
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // The inner quotes are doubled before the outer ones go on, or those would be doubled too. The
    // text a, tab, "b" becomes "a, tab, ""b""". Text that has quotes but no tab or line break is
    // returned unchanged above.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The grid's view: the copy shortcut copies whole rows, a cell whose text is cut off shows its
// whole text as a tooltip, and the context menu is the grid's pop-up menu.
class GridView : public QTableView {
public:
    explicit GridView(TDBGrid* grid) : FGrid(grid) {}

    // The rows in the grid's order, each as a line of the shown columns' texts separated by tabs.
    void CopyRows(QList<int> rows) {
        // The selection lists rows in no promised order, so they are sorted to match the screen.
        std::sort(rows.begin(), rows.end());
        QString text;
        for (int row : rows) {
            QStringList fields;
            for (int column = 0; column < model()->columnCount(); ++column) {
                if (isColumnHidden(column) || IsIndicator(column)) continue;
                fields << TsvField(model()->index(row, column).data(Qt::DisplayRole).toString());
            }
            text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        // With no rows the clipboard keeps what it had. Otherwise every row ends in a line break,
        // the last one too.
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The keypad modifier is masked out so that it cannot spoil the comparison; any other
        // modifier beside Ctrl still does.
        const bool ctrl_c = e->key() == Qt::Key_C && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
        if (e->matches(QKeySequence::Copy) || ctrl_c) {
            // The key must not reach QTableView, whose own copy takes just the current cell's text
            // and would replace the rows on the clipboard.
            vcl::Dispatch(FGrid, [this] { CopyRows(); });
            e->accept();
            return;
        }
        QTableView::keyPressEvent(e);
    }

    void contextMenuEvent(QContextMenuEvent* e) override {
        TPopupMenu* menu = FGrid->PopupMenu();
        if (!menu) {
            QTableView::contextMenuEvent(e);
            return;
        }
        QPoint at = e->globalPos();
        if (e->reason() != QContextMenuEvent::Mouse) {
            // From the keyboard: under the current cell, or at the grid's top-left without one.
            const QRect cell = visualRect(currentIndex());
            // Without a current cell visualRect returns an empty rectangle, which is not valid, so
            // the viewport's corner is used.
            at = viewport()->mapToGlobal(cell.isValid() ? cell.bottomLeft() : QPoint(0, 0));
        }
        e->accept();
        vcl::Dispatch(FGrid, [&] { menu->Popup(at.x(), at.y()); });
    }

    // Only tooltip requests are handled here. The text counts as cut off when it is wider than the
    // cell less both margins: with a cell of 80 and a margin of 3, from 75 pixels on. Indicator
    // cells have no display text and so get no tooltip.
    bool viewportEvent(QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return QTableView::viewportEvent(e);
        auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
        const QRect rect = visualRect(index);
        // The delegate leaves a margin on either side of the text.
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) > rect.width() - 2 * margin) {
            // Given the cell's rectangle, Qt takes the tooltip away once the mouse leaves that
            // cell.
            QToolTip::showText(help->globalPos(), text, viewport(), rect);
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        return true;
    }

private:
    // The selected rows, the current one when none is selected.
    void CopyRows() {
        QList<int> rows;
        // selectedRows lists only rows selected across all their columns. When single cells are
        // selected it is empty, and the current row is copied instead.
        for (const QModelIndex& i : selectionModel()->selectedRows()) rows.append(i.row());
        if (rows.isEmpty() && currentIndex().isValid()) rows.append(currentIndex().row());
        CopyRows(rows);
    }
    bool IsIndicator(int column) const { return column == 0 && FGrid->Options().Contains(TDBGridOption::dgIndicator); }

    TDBGrid* FGrid;
};

// Paints the indicator column: button face, and a triangle at the current row.
class IndicatorDelegate : public QStyledItemDelegate {
public:
    explicit IndicatorDelegate(TDBGrid* grid) : FGrid(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!FGrid->Options().Contains(TDBGridOption::dgIndicator) || index.column() != 0) {
            // The current cell carries a dotted focus frame while the grid has the keyboard
            // focus, whatever brought the focus there (the style draws one only after a key).
            QStyleOptionViewItem plain(option);
            // Cleared in a copy of the option, so that the style does not draw its own focus frame
            // under the dotted one.
            plain.state &= ~QStyle::State_HasFocus;
            QStyledItemDelegate::paint(p, plain, index);
            if (option.state & QStyle::State_HasFocus) {
                const bool selected = option.state & QStyle::State_Selected;
                p->save();
                p->setPen(
                    QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 1, Qt::DotLine));
                p->setBrush(Qt::NoBrush);
                // A one-pixel outline covers one pixel more than the rectangle's size each way;
                // taking 1 off the right and bottom keeps it inside the cell.
                p->drawRect(option.rect.adjusted(0, 0, -1, -1));
                p->restore();
            }
            return;
        }
        const QRect r = option.rect;
        p->fillRect(r, vcl::ColorToQColor(clBtnFace));
        // No row has the number -1, so without rows, or when the row source throws, the column is
        // painted without a triangle.
        int current = -1;
        try {
            if (FGrid->Rows()) current = FGrid->Rows()->CurrentRow();
        } catch (...) {}
        if (index.row() == current) {
            const int cx = r.left() + r.width() / 2, cy = r.top() + r.height() / 2;
            // The triangle points right, 4 pixels wide and 8 high, about the middle of the cell.
            const QPoint tri[3] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
            p->save();
            p->setPen(Qt::NoPen);
            p->setBrush(Qt::black);
            p->drawPolygon(tri, 3);
            p->restore();
        }
    }

private:
    TDBGrid* FGrid;
};

}  // namespace

// ---- Columns ----

void TColumnTitle::SetCaption(const String& v) {
    FCaption = v;
    FColumn->Changed();
}
void TColumnTitle::SetAlignment(TAlignment v) {
    FAlignment = v;
    FColumn->Changed();
}

void TColumn::SetFieldName(const String& v) {
    FFieldName = v;
    Changed();
}
void TColumn::SetWidth(int v) {
    FWidth = v;
    Changed();
}
void TColumn::SetAlignment(TAlignment v) {
    FAlignment = v;
    Changed();
}
void TColumn::SetVisible(bool v) {
    FVisible = v;
    Changed();
}
// Column and title setters all end here, so each change lays out the whole grid again at once.
void TColumn::Changed() { FGrid->ColumnsChanged(); }

TColumn* TDBGridColumns::Add() {
    // Count() is read before the push, so it is the new column's own index. The list owns the
    // column; the pointer returned stays good as the list grows, until Clear frees it.
    FItems.push_back(std::unique_ptr<TColumn>(new TColumn(FGrid, Count())));
    FGrid->ColumnsChanged();
    return FItems.back().get();
}

void TDBGridColumns::Clear() {
    FItems.clear();
    FGrid->ColumnsChanged();
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(TComponent* AOwner) : TWinControl(AOwner, new GridView(this), true, true), FColumns(this) {
    QTableView* v = View();
    vcl::MarkAsGridView(v);
    FModel = std::make_unique<vcl::GridModel>(this);
    // The view takes ownership of neither its model nor its delegate: both belong to the grid, and
    // the destructor has to detach them.
    v->setModel(FModel.get());
    auto* delegate = new IndicatorDelegate(this);
    FDelegate.reset(delegate);
    v->setItemDelegate(delegate);
    v->verticalHeader()->hide();
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setSectionsMovable(false);
    v->horizontalHeader()->setStretchLastSection(false);
    v->setWordWrap(false);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // Connected after setModel, which gives the view a new selection model; a connection to an
    // earlier one would hear nothing.
    QObject::connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, v,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (FSyncing || !FRows || !current.isValid()) return;
                         const int row = current.row();
                         vcl::Dispatch(this, [&] { FRows->SetCurrentRow(row); });
                         // The whole viewport is repainted, since the triangle has to vanish from
                         // the old row as well as appear in the new one.
                         View()->viewport()->update();
                     });
    QObject::connect(v->horizontalHeader(), &QHeaderView::sectionResized, v, [this](int section, int, int size) {
        if (FSyncing) return;
        const int c = section - ModelColumn(0);
        // Written straight to the field: SetWidth would run ColumnsChanged and set the widths
        // again in the middle of the user's drag. A drag of the indicator column gives a negative
        // c and is ignored.
        if (c >= 0 && c < FColumns.Count()) FColumns.Items(c)->FWidth = size;
    });

    FTitleFont.OnChange = [this] { ApplyTitleFont(); };
    SetColor(clWindow);
    SetBounds(0, 0, 320, 120);
    ApplyOptions();
    ApplyTitleFont();
    InitWidget();
}

// The model and the delegate are members and go before the widget, which ~TControl deletes later.
// The view must let go of both while they still exist.
TDBGrid::~TDBGrid() {
    if (QTableView* v = View()) {
        v->setItemDelegate(nullptr);
        v->setModel(nullptr);
    }
}

QTableView* TDBGrid::View() const { return static_cast<QTableView*>(Widget()); }

void TDBGrid::CopyAllRows() {
    QList<int> rows;
    for (int row = 0, n = FModel->rowCount(); row < n; ++row) rows.append(row);
    static_cast<GridView*>(View())->CopyRows(rows);
}

// Turns an index in FColumns into the view's column number: with the indicator shown, column 2 is
// model column 3. Subtracting ModelColumn(0) goes the other way.
int TDBGrid::ModelColumn(int column_index) const {
    return column_index + (FOptions.Contains(TDBGridOption::dgIndicator) ? 1 : 0);
}

void TDBGrid::SetDataSource(TDataSource* v) {
    FDataSource = v;
    auto& factory = RowsFactory();
    if (v && factory) {
        std::unique_ptr<TGridRows> rows;
        // The new rows are collected first and shown by SetRows afterwards. TGridDataLink stays
        // silent while it is being built, as the grid still holds the old rows then.
        vcl::Dispatch(this, [&] { rows = factory(*this, v); });
        SetRows(std::move(rows));
    } else {
        SetRows(nullptr);
    }
}

void TDBGrid::SetRows(std::unique_ptr<TGridRows> rows) {
    // This destroys the previous row source. TGridDataLink turns its notifications off in its
    // destructor, so it does not call the grid while being replaced.
    FRows = std::move(rows);
    RowsChanged();
}

// The order matters: the reset makes the view forget its current cell, ColumnsChanged then
// restores widths and hidden columns, and SyncCurrent selects the row last. FSyncing is a plain
// flag, not a counter; the later two clear it when they finish, so each step sets it for itself.
void TDBGrid::RowsChanged() {
    FSyncing = true;
    FModel->Reset();
    FSyncing = false;
    ColumnsChanged();
    SyncCurrent();
}

void TDBGrid::CurrentRowChanged() { SyncCurrent(); }

// Moves the view to the data's current row, never the other way round: FSyncing stops the
// currentRowChanged handler from sending the row back. A row outside the model, such as -1 for
// closed data, clears both the selection and the current cell.
void TDBGrid::SyncCurrent() {
    QTableView* v = View();
    int row = -1;
    if (FRows) vcl::Dispatch(this, [&] { row = FRows->CurrentRow(); });
    FSyncing = true;
    if (row >= 0 && row < FModel->rowCount()) {
        // The row follows the data; the column stays where the user left it.
        const QModelIndex current = v->currentIndex();
        // A current cell in the indicator column does not count, and the first data column is used
        // instead. With the indicator but no data columns, min(1, 0) gives 0, the only column
        // there is.
        const int column = current.isValid() && current.column() >= ModelColumn(0)
                               ? current.column()
                               : std::min(ModelColumn(0), FModel->columnCount() - 1);
        const QModelIndex idx = FModel->index(row, column);
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
        if (FOptions.Contains(TDBGridOption::dgRowSelect)) flags |= QItemSelectionModel::Rows;
        v->selectionModel()->setCurrentIndex(idx, flags);
        v->scrollTo(idx);
    } else {
        v->selectionModel()->clear();
    }
    FSyncing = false;
    // The triangle is drawn from the row source rather than the selection, so a changed selection
    // alone need not repaint it.
    v->viewport()->update();
}

void TDBGrid::SetOptions(TDBGridOptions v) {
    const bool indicator_changed =
        v.Contains(TDBGridOption::dgIndicator) != FOptions.Contains(TDBGridOption::dgIndicator);
    // Stored before the reset, because the model's column count and the meaning of each column
    // number depend on the indicator option.
    FOptions = v;
    if (indicator_changed) {
        FSyncing = true;
        FModel->Reset();
        FSyncing = false;
    }
    ApplyOptions();
    ColumnsChanged();
    SyncCurrent();
}

void TDBGrid::ApplyOptions() {
    QTableView* v = View();
    v->horizontalHeader()->setVisible(FOptions.Contains(TDBGridOption::dgTitles));
    // Qt has a single switch for the grid lines, so either option turns on both the column and the
    // row lines.
    v->setShowGrid(FOptions.Contains(TDBGridOption::dgColLines) || FOptions.Contains(TDBGridOption::dgRowLines));
    v->setSelectionBehavior(FOptions.Contains(TDBGridOption::dgRowSelect) ? QAbstractItemView::SelectRows
                                                                          : QAbstractItemView::SelectItems);
    v->setSelectionMode(FOptions.Contains(TDBGridOption::dgMultiSelect) ? QAbstractItemView::ExtendedSelection
                                                                        : QAbstractItemView::SingleSelection);
    v->setTabKeyNavigation(FOptions.Contains(TDBGridOption::dgTabs));
    QPalette pal = v->palette();
    if (FOptions.Contains(TDBGridOption::dgAlwaysShowSelection)) {
        // The inactive colours become copies of the active ones, so the selection looks the same
        // in both states.
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        // Without the option the selection shows only while the grid has the focus.
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Inactive, QPalette::Base));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Inactive, QPalette::Text));
    }
    v->setPalette(pal);
}

void TDBGrid::ColumnsChanged() {
    QTableView* v = View();
    if (!v) return;
    // The model counts FColumns live, while the header keeps the count of the last reset. After
    // Add gives an indicator grid a third column they are 4 and 3, and only a reset makes the
    // header create the missing section.
    if (FModel->columnCount() != v->horizontalHeader()->count()) {
        FSyncing = true;
        FModel->Reset();
        FSyncing = false;
    }
    // Setting widths and hiding columns makes the header signal resizes; without the flag those
    // would be stored as widths chosen by the user.
    FSyncing = true;
    QHeaderView* h = v->horizontalHeader();
    const bool resize = FOptions.Contains(TDBGridOption::dgColumnResize);
    if (FOptions.Contains(TDBGridOption::dgIndicator) && h->count() > 0) {
        h->setSectionResizeMode(0, QHeaderView::Fixed);
        v->setColumnWidth(0, IndicatorWidth);
    }
    for (int i = 0; i < FColumns.Count(); ++i) {
        const int mc = ModelColumn(i);
        if (mc >= h->count()) break;
        const TColumn* c = FColumns.Items(i);
        h->setSectionResizeMode(mc, resize ? QHeaderView::Interactive : QHeaderView::Fixed);
        v->setColumnWidth(mc, c->Width());
        v->setColumnHidden(mc, !c->Visible());
    }
    h->setMinimumSectionSize(std::min(IndicatorWidth, h->minimumSectionSize()));
    FSyncing = false;
    // A new title or alignment changes neither count nor width, so the header is told to read its
    // texts again. The max keeps the last section from being -1 when there are no columns.
    emit FModel->headerDataChanged(Qt::Horizontal, 0, std::max(0, FModel->columnCount() - 1));
}

void TDBGrid::ApplyTitleFont() {
    QHeaderView* h = View()->horizontalHeader();
    h->setFont(FTitleFont.ToQFont());
    QPalette pal = h->palette();
    pal.setColor(QPalette::ButtonText, vcl::ColorToQColor(FTitleFont.Color()));
    pal.setColor(QPalette::WindowText, vcl::ColorToQColor(FTitleFont.Color()));
    h->setPalette(pal);
    // A title font 13 pixels high gives a header of 19.
    h->setFixedHeight(QFontMetrics(h->font()).height() + 6);
}

void TDBGrid::ApplyFont() {
    TWinControl::ApplyFont();
    // A row is as high as its text plus a little air, as the toolkit sizes its rows.
    View()->verticalHeader()->setDefaultSectionSize(QFontMetrics(Font()->ToQFont()).height() + 4);
    // Keeps the style's own minimum from making rows higher than the font asks for.
    View()->verticalHeader()->setMinimumSectionSize(1);
}

// Replaces the inherited version, which sets the Window colour: an item view fills its cells'
// background with Base.
void TDBGrid::ApplyColor() {
    QTableView* v = View();
    if (!v) return;
    QPalette pal = v->palette();
    pal.setColor(QPalette::Base, vcl::ColorToQColor(Color()));
    v->setPalette(pal);
}
