// The data grid: persistent columns, options, rows fed through the grid's rows interface, and
// the grid bound to a data source.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QAbstractItemModel>
#include <QApplication>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "db/DB.h"
#include "vcl/DBGrids.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"

namespace {

// Rows held in a table of field name to values, as a data set would give them.
class TableRows : public TGridRows {
public:
    // The row count is given apart from the values, so it must not exceed the length of any
    // column's list; DisplayText would otherwise run past the end of that list.
    TableRows(std::map<String, std::vector<String>> fields, int rows) : FFields(std::move(fields)), FRows(rows) {}
    int RowCount() override { return FRows; }
    // A field name the table does not have gives an empty string, which lets a test fill some of
    // the columns and leave the rest blank. A known field with a row outside its list throws
    // std::out_of_range from at().
    String DisplayText(int Row, const String& FieldName) override {
        auto it = FFields.find(FieldName);
        return it == FFields.end() ? String() : it->second.at(static_cast<std::size_t>(Row));
    }
    int CurrentRow() override { return FCurrent; }
    // Moves records each move that comes in through the interface. Tests that move the data
    // themselves write FCurrent directly, so an entry in Moves means that the grid made the call.
    void SetCurrentRow(int Row) override {
        FCurrent = Row;
        Moves.push_back(Row);
    }
    std::vector<int> Moves;
    int FCurrent = 0;

private:
    std::map<String, std::vector<String>> FFields;
    int FRows;
};

int source_tag;  // stands for a data source's address; the factory never looks behind it

// Gives each test a new form holding a grid with four persistent columns. Derived fixtures build
// on this SetUp and TearDown, and tests reach the view's cells through Model().
class GridTest : public testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        grid = new TDBGrid(form);
        grid->SetParent(form);
        grid->SetBounds(1, 93, 690, 413);
        struct Col {
            const char16_t* title;
            int width;
            const char16_t* field;
        } cols[] = {{.title = u"郵便番号", .width = 100, .field = u"郵便番号"},
                    {.title = u"都道府県名", .width = 100, .field = u"都道府県名"},
                    {.title = u"市区町村名", .width = 190, .field = u"市区町村名"},
                    {.title = u"町域名", .width = 260, .field = u"町域名"}};
        // The order of adding is the order on screen. With the indicator shown, model column 0 is
        // the indicator and these four are columns 1 to 4; without it they are 0 to 3.
        for (const auto& c : cols) {
            TColumn* col = grid->Columns()->Add();
            col->Title()->SetCaption(c.title);
            col->Title()->SetAlignment(TAlignment::taCenter);
            col->SetWidth(c.width);
            col->SetFieldName(c.field);
        }
        // dgIndicator is in this set, which is why the tests address the postal code column as 1
        // and not 0. dgMultiSelect and dgEditing are left out.
        grid->SetOptions({TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
                          TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs,
                          TDBGridOption::dgRowSelect, TDBGridOption::dgConfirmDelete, TDBGridOption::dgCancelOnExit});
    }
    // Only the form is deleted: the grid was constructed with the form as its owner and goes with
    // it, so deleting the grid here as well would free it twice.
    void TearDown() override { delete form; }
    // The model is asked of the view at each call and not kept, so a test does not hold on to a
    // model from before it changed the rows or the options.
    QAbstractItemModel* Model() const { return grid->View()->model(); }
    TForm* form = nullptr;
    TDBGrid* grid = nullptr;
};

// Checks that what was set on the TColumn objects arrives in the Qt view: titles and alignment
// through headerData, widths through the view's own sections.
TEST_F(GridTest, PersistentColumnsGiveTitlesWidthsAndAlignment) {
    QTableView* v = grid->View();
    ASSERT_EQ(Model()->columnCount(), 5);  // the indicator, then the four columns
    EXPECT_FALSE(v->verticalHeader()->isVisible());
    EXPECT_FALSE(v->isColumnHidden(0));
    EXPECT_EQ(v->columnWidth(0), TDBGrid::IndicatorWidth);
    struct Case {
        int column;
        const char* title;
        int width;
    } cases[] = {{.column = 1, .title = "郵便番号", .width = 100},
                 {.column = 2, .title = "都道府県名", .width = 100},
                 {.column = 3, .title = "市区町村名", .width = 190},
                 {.column = 4, .title = "町域名", .width = 260}};
    for (const auto& c : cases) {
        EXPECT_EQ(Model()->headerData(c.column, Qt::Horizontal).toString(), QString::fromUtf8(c.title)) << c.title;
        EXPECT_EQ(v->columnWidth(c.column), c.width) << c.title;
        EXPECT_EQ(Model()->headerData(c.column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::AlignHCenter | Qt::AlignVCenter)
            << c.title;
    }
    // A column without a caption is titled by its field name; a hidden one is not shown.
    TColumn* extra = grid->Columns()->Add();
    // Only the field name is set on this column, so the title expected at model column 5 can come
    // from nowhere else. The index is 5 because the indicator and four columns come before it.
    extra->SetFieldName(u"読み");
    EXPECT_EQ(Model()->headerData(5, Qt::Horizontal).toString(), QString::fromUtf8("読み"));
    extra->SetVisible(false);
    EXPECT_TRUE(v->isColumnHidden(5));
}

// Runs one grid through several option sets in turn, so each case also shows that nothing lingers
// from the case before. Options not named in a case are off.
TEST_F(GridTest, OptionsDecideTitlesLinesSelectionAndEditing) {
    struct Case {
        const char* name;
        TDBGridOptions options;
        bool titles, grid_lines, indicator;
        QAbstractItemView::SelectionBehavior selection;
        QHeaderView::ResizeMode resize;
    } cases[] = {
        {.name = "the change-list grid",
         .options = {TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
                     TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs,
                     TDBGridOption::dgRowSelect},
         .titles = true,
         .grid_lines = true,
         .indicator = true,
         .selection = QAbstractItemView::SelectRows,
         .resize = QHeaderView::Interactive},
        {.name = "bare",
         .titles = false,
         .grid_lines = false,
         .indicator = false,
         .selection = QAbstractItemView::SelectItems,
         .resize = QHeaderView::Fixed},
        {.name = "titles and row lines",
         .options = {TDBGridOption::dgTitles, TDBGridOption::dgRowLines},
         .titles = true,
         .grid_lines = true,
         .indicator = false,
         .selection = QAbstractItemView::SelectItems,
         .resize = QHeaderView::Fixed},
    };
    QTableView* v = grid->View();
    for (const auto& c : cases) {
        grid->SetOptions(c.options);
        EXPECT_EQ(v->horizontalHeader()->isVisibleTo(form->Widget()), c.titles) << c.name;
        // Qt has a single switch for grid lines in both directions. The last case asks for row
        // lines without column lines and still expects the switch to be on.
        EXPECT_EQ(v->showGrid(), c.grid_lines) << c.name;
        // Turning the indicator off removes its column from the model instead of hiding it, so the
        // count falls from 5 to 4 and each data column's index drops by one. The two checks with a
        // conditional index below allow for that shift.
        EXPECT_EQ(Model()->columnCount(), c.indicator ? 5 : 4) << c.name;
        EXPECT_EQ(v->selectionBehavior(), c.selection) << c.name;
        EXPECT_EQ(v->horizontalHeader()->sectionResizeMode(c.indicator ? 1 : 0), c.resize) << c.name;
        EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers) << c.name;
        // The last column must keep its 260 pixels while the indicator comes and goes: it is
        // section 4 with the indicator and section 3 without, and widths left on section numbers
        // would end up on the wrong columns.
        EXPECT_EQ(v->columnWidth(c.indicator ? 4 : 3), 260) << c.name;
    }
}

// Follows the current row in both directions, with the test's own rows object standing at the data
// end.
TEST_F(GridTest, RowsShowByFieldNameAndTheCurrentRowFollowsBothWays) {
    EXPECT_EQ(Model()->rowCount(), 0);  // no data source: titles over no rows
    auto owned = std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{{u"郵便番号", {u"0600000", u"0640941"}},
                                              {u"町域名", {u"以下に掲載がない場合", u"旭ケ丘"}}},
        2);
    // The raw pointer is taken before the move, since the grid owns the rows afterwards. It is
    // used only while those rows are still set on the grid.
    TableRows* rows = owned.get();
    grid->SetRows(std::move(owned));
    ASSERT_EQ(Model()->rowCount(), 2);
    struct Case {
        int row, column;
        const char* text;
    } cases[] = {{.row = 0, .column = 1, .text = "0600000"},
                 {.row = 1, .column = 1, .text = "0640941"},
                 {.row = 1, .column = 4, .text = "旭ケ丘"},
                 {.row = 0, .column = 2, .text = ""}};
    // The last case reads a column whose field is not in the table and expects an empty text
    // instead of a failure.
    for (const auto& c : cases)
        EXPECT_EQ(Model()->index(c.row, c.column).data().toString(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_FALSE(Model()->index(0, 1).flags() & Qt::ItemIsEditable);

    // The data moved: the grid's current row follows, and the whole row is selected.
    rows->FCurrent = 1;
    // Writing FCurrent tells the grid nothing by itself; this call is what makes it read
    // CurrentRow() again and move its selection.
    grid->CurrentRowChanged();
    EXPECT_EQ(grid->View()->currentIndex().row(), 1);
    EXPECT_TRUE(grid->View()->selectionModel()->isRowSelected(1, {}));
    // Following the data must not be reported back as a move by the user, or the data and the grid
    // would answer each other's moves.
    EXPECT_TRUE(rows->Moves.empty());
    // The user moved: the data hears of it.
    grid->View()->setCurrentIndex(Model()->index(0, 3));
    // One change of the current cell, from row 1 to row 0, must give exactly one call with the new
    // row.
    EXPECT_EQ(rows->Moves, std::vector<int>{0});

    grid->SetRows(nullptr);
    EXPECT_EQ(Model()->rowCount(), 0);
}

// Drives the copy through real key presses and compares the clipboard text exactly: a tab between
// columns and a line end after each row, the last one included.
TEST_F(GridTest, CopyingGivesTheSelectedRowsAsTabSeparatedLinesOfTheShownColumns) {
    auto owned = std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{
            {u"郵便番号", {u"0600000", u"0640941", u"0600042"}},
            {u"都道府県名", {u"北海道", u"北海道", u"北海道"}},
            {u"市区町村名", {u"札幌市中央区", u"札幌市中央区", u"札幌市中央区"}},
            {u"町域名", {u"以下に掲載がない場合", u"旭ケ丘", u"大通西\t(1\"〜19\"丁目)"}}},
        3);
    TableRows* rows = owned.get();
    grid->SetRows(std::move(owned));
    grid->Columns()->Items(1)->SetVisible(true);
    struct Case {
        const char* name;
        bool multi;
        std::vector<int> select;  // rows the user selects, in that order; the last is current
        QKeySequence keys;
        const char* expected;
    } cases[] = {
        {.name = "the current row by Ctrl+C",
         .multi = false,
         .select = {1},
         .keys = QKeySequence(Qt::CTRL | Qt::Key_C),
         .expected = "0640941\t北海道\t札幌市中央区\t旭ケ丘\n"},
        {.name = "by the platform's copy shortcut",
         .multi = false,
         .select = {0},
         .keys = QKeySequence(QKeySequence::Copy),
         .expected = "0600000\t北海道\t札幌市中央区\t以下に掲載がない場合\n"},
        {.name = "several rows in the grid's order, a tab quoted",
         .multi = true,
         .select = {2, 0},
         .keys = QKeySequence(Qt::CTRL | Qt::Key_C),
         .expected = "0600000\t北海道\t札幌市中央区\t以下に掲載がない場合\n"
                     "0600042\t北海道\t札幌市中央区\t\"大通西\t(1\"\"〜19\"\"丁目)\"\n"},
    };
    for (const auto& c : cases) {
        TDBGridOptions options = grid->Options();
        // The stream operators add or remove one option and leave the others, so row selection
        // stays on in both modes.
        if (c.multi) options << TDBGridOption::dgMultiSelect;
        else options >> TDBGridOption::dgMultiSelect;
        grid->SetOptions(options);
        QItemSelectionModel* selection = grid->View()->selectionModel();
        // Clearing drops the rows selected by the case before. The loop below adds with Select and
        // without Clear, so rows 2 and 0 are both selected in the multi-row case.
        selection->clearSelection();
        for (int row : c.select)
            selection->setCurrentIndex(Model()->index(row, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // An emptied clipboard makes sure the text compared below came from this key press and not
        // from the previous case.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(grid->View(), c.keys);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.expected)) << c.name;
    }
    // A hidden column is left out.
    grid->Columns()->Items(1)->SetVisible(false);
    rows->FCurrent = 1;
    // CurrentRowChanged is not called here. The expected text, row 1 alone, rests on SetOptions
    // making the grid take its current row from the rows again, in place of rows 2 and 0 selected
    // by the last case. Multiple selection is still on at this point.
    grid->SetOptions(grid->Options());
    QTest::keySequence(grid->View(), QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("0640941\t札幌市中央区\t旭ケ丘\n"));
}

// CopyAllRows works without regard to the selection: one row is current, yet three lines are
// expected, with the same quoting and the same omission of hidden columns as a copy by keyboard.
TEST_F(GridTest, CopyingEveryRowGivesTheWholeListInTheGridsOrderAsTheCopyQuotesIt) {
    grid->SetRows(std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{
            {u"郵便番号", {u"0600000", u"0640941", u"0600042"}},
            {u"都道府県名", {u"北海道", u"北海道", u"北海道"}},
            {u"市区町村名", {u"札幌市中央区", u"札幌市中央区", u"札幌市中央区"}},
            {u"町域名", {u"以下に掲載がない場合", u"旭ケ丘", u"大通西\t(1\"〜19\"丁目)"}}},
        3));
    grid->Columns()->Items(1)->SetVisible(false);  // a hidden column is left out
    // Makes a row in the middle current, so that a copy of the selection alone would give one line
    // and fail the comparison.
    grid->View()->setCurrentIndex(Model()->index(1, 2));
    // A known text on the clipboard shows that the copy replaces what was there; the same text
    // serves below to show that an empty grid leaves it alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    grid->CopyAllRows();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromUtf8("0600000\t札幌市中央区\t以下に掲載がない場合\n"
                                "0640941\t札幌市中央区\t旭ケ丘\n"
                                "0600042\t札幌市中央区\t\"大通西\t(1\"\"〜19\"\"丁目)\"\n"));
    EXPECT_EQ(grid->View()->selectionModel()->selectedRows().size(), 1);  // the selection stays one row
    // No rows: the clipboard keeps what it had.
    grid->SetRows(nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    grid->CopyAllRows();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

struct ContextMenuCase {
    // Used as the test's name suffix, so it must be unique in the list and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    QContextMenuEvent::Reason reason;
    bool menu;
};

// Joins the grid fixture to a parameter, so that SetUp builds a new form and grid for each case.
class GridContextMenu : public GridTest, public testing::WithParamInterface<ContextMenuCase> {};

TEST_P(GridContextMenu, PopsUpTheGridsMenuAfterItsOnPopup) {
    const ContextMenuCase& c = GetParam();
    grid->SetRows(std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{{u"郵便番号", {u"0600000", u"0640941", u"0600042"}}}, 3));
    // The menu and its item live on the stack and have no owner, while the grid lives until
    // TearDown. The grid therefore has to let go of the menu before the test body ends.
    TPopupMenu popup(nullptr);
    TMenuItem copy(nullptr);
    copy.SetCaption(u"すべての行をコピー");
    popup.Add(&copy);
    int popups = 0;
    // Disabling the item inside the handler proves the order: if the menu is up with the item
    // disabled, OnPopup ran and its change reached the Qt action.
    popup.OnPopup = [&](TObject*) {
        ++popups;
        copy.SetEnabled(false);
    };
    if (c.menu) grid->SetPopupMenu(&popup);
    form->Show();
    QTableView* v = grid->View();
    // The current cell is in row 2 and the event is aimed at a cell in row 1, so the two possible
    // places for the menu differ and a mix-up would show.
    v->setCurrentIndex(Model()->index(2, 1));
    const QPoint at = v->visualRect(Model()->index(1, 2)).center();
    QContextMenuEvent event(c.reason, at, v->viewport()->mapToGlobal(at));
    // A mouse event goes to the viewport, because its position is in viewport coordinates. One
    // from the keyboard goes to the view itself, the widget that holds the focus. sendEvent
    // returns after handling, so the results can be checked at once.
    QCoreApplication::sendEvent(c.reason == QContextMenuEvent::Mouse ? v->viewport() : static_cast<QWidget*>(v),
                                &event);
    EXPECT_EQ(popups, c.menu ? 1 : 0);
    // In the case without a menu the popup exists but was not given to the grid, so it must stay
    // hidden and its handler uncalled.
    EXPECT_EQ(popup.Menu()->isVisible(), c.menu);
    if (c.menu) {
        ASSERT_EQ(popup.Menu()->actions().size(), 1);
        EXPECT_EQ(popup.Menu()->actions()[0]->text(), QString::fromUtf8("すべての行をコピー"));
        EXPECT_FALSE(popup.Menu()->actions()[0]->isEnabled());  // as OnPopup left it
        // From the keyboard the menu opens under the current cell, not where the pointer is.
        const QRect current = v->visualRect(Model()->index(2, 1));
        const QPoint expected = c.reason == QContextMenuEvent::Mouse ? v->viewport()->mapToGlobal(at)
                                                                     : v->viewport()->mapToGlobal(current.bottomLeft());
        EXPECT_EQ(popup.Menu()->pos(), expected);
    }
    popup.Menu()->hide();
    // Detaches the popup while it still exists; it is destroyed at the end of this body, before
    // the fixture deletes the grid.
    grid->SetPopupMenu(nullptr);
}

// The last argument turns each case's name into the suffix, giving for example
// Grid/GridContextMenu.PopsUpTheGridsMenuAfterItsOnPopup/RightClick.
INSTANTIATE_TEST_SUITE_P(
    Grid, GridContextMenu,
    testing::Values(ContextMenuCase{.name = "RightClick", .reason = QContextMenuEvent::Mouse, .menu = true},
                    ContextMenuCase{.name = "MenuKey", .reason = QContextMenuEvent::Keyboard, .menu = true},
                    ContextMenuCase{
                        .name = "RightClickWithoutAMenu", .reason = QContextMenuEvent::Mouse, .menu = false}),
    [](const testing::TestParamInfo<ContextMenuCase>& info) { return info.param.name; });

// Sends the tooltip event directly instead of resting the pointer on a cell, so no waiting is
// involved.
TEST_F(GridTest, ACellWhoseTextIsCutOffShowsItWholeAsATooltip) {
    const String long_name = u"大通西（１〜１９丁目）を除く札幌市中央区の以下に掲載がない場合のすべての町域";
    grid->SetRows(std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{{u"郵便番号", {u"0600000"}}, {u"町域名", {long_name}}}, 1));
    form->Show();
    QTableView* v = grid->View();
    // The cell that fits goes first, while no tooltip is up. A tooltip left showing by the other
    // case could otherwise be read as its own.
    struct Case {
        const char* name;
        int column;
        QString tooltip;
    } cases[] = {{.name = "whole", .column = 1, .tooltip = QString()},
                 {.name = "cut off", .column = 4, .tooltip = QString::fromStdU16String(long_name)}};
    for (const auto& c : cases) {
        const QRect cell = v->visualRect(Model()->index(0, c.column));
        // The event carries the same point twice: in viewport coordinates, to find the cell, and
        // in screen coordinates, to place the tooltip.
        QHelpEvent help(QEvent::ToolTip, cell.center(), v->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(v->viewport(), &help);
        // A tooltip that is not showing counts as an empty string, so both cases can be compared
        // in the same way.
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.tooltip) << c.name;
    }
}

TEST_F(GridTest, TheCurrentCellHasAFocusFrameOnlyWhileTheGridHasTheKeyboardFocus) {
    // Only the postal code field has values. The cells examined below, in columns 2 and 3, are
    // empty, so no text can add colour changes to the count.
    grid->SetRows(std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{{u"郵便番号", {u"0600000", u"0640941", u"0600042"}}}, 3));
    form->Show();
    // A widget has the keyboard focus only in the active window, so setFocus below would not be
    // enough by itself.
    QApplication::setActiveWindow(form->Widget());
    QTableView* v = grid->View();
    v->setCurrentIndex(Model()->index(1, 3));
    // A dotted line along the top edge of a cell of the current row changes colour at every dot.
    auto frame_dots = [&](int column, bool focus) {
        if (focus) v->setFocus();
        else v->clearFocus();
        // grab() paints the viewport into an image at once, with the focus state just set, so
        // there is no need to wait for a repaint.
        const QImage picture = v->viewport()->grab().toImage();
        const QRect cell = v->visualRect(Model()->index(1, column));
        int dots = 0;
        // Each pixel of the top edge is compared with its left neighbour. The scan keeps clear of
        // both ends, where the cell's side edges could add changes of their own.
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
            dots += picture.pixel(x, cell.top()) != picture.pixel(x - 1, cell.top());
        return dots;
    };
    struct Case {
        const char* name;
        int column;
        bool focus;
        bool framed;
    } cases[] = {{.name = "the current cell, the grid focused", .column = 3, .focus = true, .framed = true},
                 {.name = "another cell of the current row", .column = 2, .focus = true, .framed = false},
                 {.name = "the current cell, the focus elsewhere", .column = 3, .focus = false, .framed = false}};
    for (const auto& c : cases) {
        const int dots = frame_dots(c.column, c.focus);
        // A dotted edge changes at nearly every pixel, so a quarter of the width is a generous
        // lower limit: for column 3, 190 / 4 = 47 changes. Without a frame the edge is one colour
        // and the count must be exactly 0.
        if (c.framed) EXPECT_GT(dots, v->columnWidth(c.column) / 4) << c.name;
        else EXPECT_EQ(dots, 0) << c.name;
    }
}

// Exceptions must not pass through Qt's own code, so a row source that throws has to be stopped in
// the grid: the cell reads as empty and the message goes to Application->OnException.
TEST_F(GridTest, AFailingRowSourceIsReportedOnceAndNeverReachesQt) {
    class Failing : public TGridRows {
    public:
        int RowCount() override { return 3; }
        String DisplayText(int, const String&) override { throw Exception(u"読めません"); }
        // -1 stands for no current row, which the grid has to accept even though there are three
        // rows.
        int CurrentRow() override { return -1; }
        void SetCurrentRow(int) override {}
    };
    std::vector<String> caught;
    Application->OnException = [&](TObject*, const Exception& E) { caught.push_back(E.Message()); };
    grid->SetRows(std::make_unique<Failing>());
    // Three cells are read and each read throws, but the list of caught messages below must hold
    // one entry. Without that limit each repaint would report the failure again for each cell.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Model()->index(r, 1).data().toString(), QString());
    EXPECT_EQ(caught, std::vector<String>{u"読めません"});
    // Application outlives this test and the handler refers to the local list, so it must be taken
    // off before the list goes away.
    Application->OnException = nullptr;
}

TEST_F(GridTest, TheDataSourceGoesThroughTheRegisteredFactory) {
    // The pointer serves only for its identity: it is passed along and compared, and must not be
    // dereferenced, since no TDataSource exists at that address.
    TDataSource* const source = reinterpret_cast<TDataSource*>(&source_tag);
    TDataSource* seen = nullptr;
    // The factory is shared by the whole program and this one refers to local variables, so the
    // standard one has to be put back before the test ends.
    vcl::SetGridRowsFactory([&](TDBGrid& g, TDataSource* s) -> std::unique_ptr<TGridRows> {
        EXPECT_EQ(&g, grid);
        seen = s;
        return std::make_unique<TableRows>(std::map<String, std::vector<String>>{{u"郵便番号", {u"1"}}}, 1);
    });
    grid->SetDataSource(source);
    EXPECT_EQ(seen, source);
    EXPECT_EQ(grid->DataSource(), source);
    EXPECT_EQ(Model()->rowCount(), 1);
    grid->SetDataSource(nullptr);
    // This factory returns one row whatever source it gets, so a count of 0 shows that clearing
    // the source leaves the grid without the factory's rows.
    EXPECT_EQ(Model()->rowCount(), 0);
    vcl::SetGridRowsFactory(vcl::DataSourceRows);
}

// ---- Bound to a data source ----

// A data set of change-list rows: the four shown fields among others, row i holding code
// "i" padded to seven digits.
void FillRows(TMemoryDataSet& ds, int rows) {
    // The extra field comes first, so a grid that matched columns to fields by position would show
    // wrong values; only a match by name passes.
    for (const char16_t* name : {u"AAA", u"郵便番号", u"都道府県名", u"市区町村名", u"町域名"}) ds.AddFieldDef(name);
    for (int i = 0; i < rows; ++i) {
        String code = IntToStr(i);
        // For i = 42 the code is "42", so 7 - 2 = 5 zeros go in front and give "0000042". The min
        // keeps the unsigned subtraction from wrapping round when a number has more than seven
        // digits.
        code.insert(0, 7 - std::min<std::size_t>(7, code.size()), u'0');
        // The values stand in the order in which the fields were defined above; the two lists must
        // be changed together.
        ds.AppendRecord({u"x", code, u"北海道", u"札幌市中央区", u"町" + IntToStr(i)});
    }
}

// A position outside the model gives an invalid index, whose data is an empty QVariant, so the
// result is an empty string and a test can ask for a row past the end.
QString Cell(QAbstractItemModel* m, int row, int column) { return m->index(row, column).data().toString(); }

// Adds a data source with an in-memory data set that is still empty and closed. Each test fills
// it, opens it and binds the grid in the order it wants to examine.
class BoundGridTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        data = new TMemoryDataSet(form);
        source = new TDataSource(form);
        source->SetDataSet(data);
    }
    // The grid is unbound while the source and the data set still exist. The form owns all three,
    // and this way the grid holds no source while the form destroys them.
    void TearDown() override {
        grid->SetDataSource(nullptr);
        GridTest::TearDown();
    }
    TMemoryDataSet* data = nullptr;
    TDataSource* source = nullptr;
};

TEST_F(BoundGridTest, ShowsTheOpenDataSetByFieldNameFromItsFirstRow) {
    FillRows(*data, 3);
    TColumn* missing = grid->Columns()->Add();  // bound to a field the data set does not have
    missing->SetFieldName(u"読み");
    // Here the grid is bound before the data set opens, so it has to hear of the opening by
    // itself; other tests bind to a data set that is already open.
    grid->SetDataSource(source);
    EXPECT_EQ(Model()->rowCount(), 0);  // closed: titles over no rows
    data->Open();
    ASSERT_EQ(Model()->rowCount(), 3);
    struct Case {
        const char* name;
        int row, column;
        const char* text;
    } cases[] = {
        {.name = "code of the first row", .row = 0, .column = 1, .text = "0000000"},
        {.name = "prefecture", .row = 0, .column = 2, .text = "北海道"},
        {.name = "municipality", .row = 1, .column = 3, .text = "札幌市中央区"},
        {.name = "town area of the last row", .row = 2, .column = 4, .text = "町2"},
        {.name = "column without its field", .row = 1, .column = 5, .text = ""},
        {.name = "indicator column", .row = 1, .column = 0, .text = ""},
        {.name = "row past the end", .row = 3, .column = 1, .text = ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Cell(Model(), c.row, c.column), QString::fromUtf8(c.text)) << c.name;
    EXPECT_FALSE(Model()->index(0, 1).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(grid->View()->currentIndex().row(), 0);
    EXPECT_TRUE(grid->View()->selectionModel()->isRowSelected(0, {}));

    data->Close();
    EXPECT_EQ(Model()->rowCount(), 0);
    // Closing must also clear the current cell, not just the rows, since an index left behind
    // would point into rows that are gone.
    EXPECT_FALSE(grid->View()->currentIndex().isValid());
}

// The same two-way check as with the hand-made rows, this time through a real data set and real
// key and mouse input.
TEST_F(BoundGridTest, TheGridFollowsTheCurrentRowAndTheUserMovesIt) {
    FillRows(*data, 50);
    data->Open();
    grid->SetDataSource(source);
    form->Show();
    QTableView* v = grid->View();

    data->Last();  // the data moves: the grid follows and shows the row
    EXPECT_EQ(v->currentIndex().row(), 49);
    EXPECT_TRUE(v->selectionModel()->isRowSelected(49, {}));
    // Being selected is not enough: the cell's rectangle must overlap the visible part, which
    // shows that the grid scrolled to the row.
    EXPECT_TRUE(v->viewport()->rect().intersects(v->visualRect(Model()->index(49, 1))));
    EXPECT_EQ(grid->Rows()->CurrentRow(), 49);

    // Keys and the mouse move the data set's row.
    data->First();
    v->setFocus();
    QTest::keyClick(v, Qt::Key_Down);
    // RecNo counts from 1 and the grid's rows from 0: First gives RecNo 1, and one step down gives
    // RecNo 2, which is row 1.
    EXPECT_EQ(data->RecNo(), 2);
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(data->RecNo(), 50);
    QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(data->RecNo(), 1);
    // The rectangle is taken after Ctrl+Home has brought the view back to the top, so the third
    // row is on screen and can be clicked.
    const QRect third = v->visualRect(Model()->index(2, 3));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_TRUE(v->selectionModel()->isRowSelected(2, {}));     // the whole row
    EXPECT_EQ(grid->Rows()->CurrentRow(), 2);                   // where the indicator points
    EXPECT_EQ(Cell(Model(), 2, 1), QStringLiteral("0000002"));  // nothing was edited
}

TEST_F(BoundGridTest, DisabledControlsStopTheGridUntilTheyAreEnabledAgain) {
    FillRows(*data, 60);
    data->Open();
    grid->SetDataSource(source);
    form->Show();
    QTableView* v = grid->View();
    data->Last();
    // Makes sure the view really is scrolled down; otherwise the later check for a scroll position
    // of 0 would prove nothing.
    ASSERT_GT(v->verticalScrollBar()->value(), 0);

    // What a list display does: suspend, reopen on other rows, go to the first, resume.
    data->DisableControls();
    data->Close();
    data->ClearRecords();
    data->AppendRecord({u"y", u"1000001", u"東京都", u"千代田区", u"丸の内"});
    data->AppendRecord({u"y", u"1000002", u"東京都", u"千代田区", u"皇居外苑"});
    data->Open();
    // Leaves the first row on purpose while the controls are disabled, so the data set has moves
    // of its own that the grid must not show.
    data->Next();
    EXPECT_EQ(Model()->rowCount(), 60);  // the grid has heard nothing yet
    EXPECT_EQ(v->currentIndex().row(), 59);
    data->First();
    data->EnableControls();
    // EnableControls has to make up for everything missed at once: 60 rows become 2, the current
    // row goes from 59 to 0 and the view scrolls back to the top.
    ASSERT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(Cell(Model(), 0, 4), QString::fromUtf8("丸の内"));
    EXPECT_EQ(v->currentIndex().row(), 0);
    EXPECT_EQ(v->verticalScrollBar()->value(), 0);

    // A reopening that fails leaves the grid without rows once the controls are back.
    data->DisableControls();
    data->Close();
    data->EnableControls();
    EXPECT_EQ(Model()->rowCount(), 0);
}

// A data set whose fields (and each row's values with them) come in reverse order once asked to.
class ReorderedDataSet : public TMemoryDataSet {
public:
    using TMemoryDataSet::TMemoryDataSet;
    // Read when the data set opens, so a change takes effect at the next Open and not on rows
    // already loaded.
    bool reversed = false;

protected:
    // The base class fills in the fields and rows first, and both are then turned round together.
    // Reversing only one of them would put values under the wrong names.
    void InternalOpen(std::vector<TFieldDef>& fields, std::vector<std::vector<String>>& rows) override {
        TMemoryDataSet::InternalOpen(fields, rows);
        if (!reversed) return;
        std::reverse(fields.begin(), fields.end());
        for (auto& r : rows) std::reverse(r.begin(), r.end());
    }
};

TEST_F(BoundGridTest, EachOpeningFindsTheFieldsWhereTheyNowAre) {
    auto* reordered = new ReorderedDataSet(form);
    FillRows(*reordered, 2);
    source->SetDataSet(reordered);
    grid->SetDataSource(source);
    // The values of row 1, in the order of the grid's columns. They are the same for both passes,
    // because the order of the fields must not show in the grid.
    const char* const shown[] = {"0000001", "北海道", "札幌市中央区", "町1"};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "fields reversed" : "fields as defined");
        reordered->Close();
        reordered->reversed = reversed;
        reordered->Open();
        // Confirms that the order really changed: AAA comes first as defined, and 町域名, defined
        // last, comes first when reversed. Without this the second pass could succeed on unchanged
        // fields.
        ASSERT_EQ(reordered->Fields()->Fields(0)->FieldName(), reversed ? u"町域名" : u"AAA");
        for (int column = 1; column <= 4; ++column)
            EXPECT_EQ(Cell(Model(), 1, column), QString::fromUtf8(shown[column - 1])) << column;
    }
}

// The triangle of the indicator column is painted in the row the grid takes as current.
bool IndicatorAt(QTableView* v, int row) {
    const QImage image = v->viewport()->grab().toImage();
    const QRect r = v->visualRect(v->model()->index(row, 0));
    // Samples one pixel at half the row's height, just left of the middle of the indicator cell,
    // and expects pure black. With left 0 and width 12 that is x = 0 + 6 - 1 = 5. The row must be
    // on screen, and a change to the triangle's place or colour has to be matched here.
    return image.pixelColor(r.left() + r.width() / 2 - 1, r.top() + r.height() / 2) == QColor(Qt::black);
}

TEST_F(BoundGridTest, RowMovesWhileControlsAreDisabled) {
    FillRows(*data, 10);
    data->Open();
    grid->SetDataSource(source);
    form->Show();
    QTableView* v = grid->View();
    ASSERT_TRUE(IndicatorAt(v, 0));

    // The data set does not say that it moved; the grid keeps the row the user picked.
    data->DisableControls();
    // A click still moves the data set while its controls are disabled: row 2 becomes RecNo 3. As
    // the data set sends no notice, the grid has to move the indicator itself.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(Model()->index(2, 3)).center());
    EXPECT_EQ(data->RecNo(), 3);
    EXPECT_EQ(grid->Rows()->CurrentRow(), 2);
    EXPECT_TRUE(IndicatorAt(v, 2));
    EXPECT_FALSE(IndicatorAt(v, 0));
    v->setFocus();
    QTest::keyClick(v, Qt::Key_Down);
    EXPECT_EQ(data->RecNo(), 4);
    EXPECT_TRUE(IndicatorAt(v, 3));
    // The data set and the grid already agree on row 3, so enabling the controls must leave the
    // row and the indicator as they are.
    data->EnableControls();
    EXPECT_EQ(v->currentIndex().row(), 3);
    EXPECT_TRUE(IndicatorAt(v, 3));

    // Moved by the program, not reopened, while the controls are disabled: the grid stays where
    // it was until they are enabled, then the row and the indicator follow the data set.
    data->DisableControls();
    data->Last();
    EXPECT_EQ(v->currentIndex().row(), 3);
    data->EnableControls();
    EXPECT_EQ(v->currentIndex().row(), 9);
    EXPECT_EQ(grid->Rows()->CurrentRow(), 9);
    EXPECT_TRUE(IndicatorAt(v, 9));
    EXPECT_FALSE(IndicatorAt(v, 3));
}

// Counts what the grid asks of its rows.
class CountingRows : public TGridRows {
public:
    // The wrapper owns the inner rows but only borrows the counter, which must exist for as long
    // as cells are read.
    CountingRows(std::unique_ptr<TGridRows> inner, int* cells) : FInner(std::move(inner)), FCells(cells) {}
    int RowCount() override { return FInner->RowCount(); }
    // Only texts are counted. Row counts and the current row pass straight through, as asking for
    // them reads no cell.
    String DisplayText(int Row, const String& FieldName) override {
        ++*FCells;
        return FInner->DisplayText(Row, FieldName);
    }
    int CurrentRow() override { return FInner->CurrentRow(); }
    void SetCurrentRow(int Row) override { FInner->SetCurrentRow(Row); }

private:
    std::unique_ptr<TGridRows> FInner;
    int* FCells;
};

TEST_F(BoundGridTest, OnlyThePaintedRowsAreRead) {
    // Enough rows that reading all of them would exceed the limits below many times over. The last
    // row is 124821, whose six digits get one zero in front: "0124821".
    FillRows(*data, 124822);
    int cells = 0;
    // Wraps the rows that the standard factory makes, so the grid works on the real data set while
    // its reads are counted.
    vcl::SetGridRowsFactory([&](TDBGrid& g, TDataSource* s) -> std::unique_ptr<TGridRows> {
        return std::make_unique<CountingRows>(vcl::DataSourceRows(g, s), &cells);
    });
    grid->SetDataSource(source);
    // The rows were made when the source was set, so the standard factory can return at once; the
    // grid keeps the counting rows.
    vcl::SetGridRowsFactory(vcl::DataSourceRows);
    form->Show();
    data->Open();
    ASSERT_EQ(Model()->rowCount(), 124822);
    EXPECT_EQ(cells, 0);  // opening reads no cell
    const QImage top = grid->Widget()->grab().toImage();
    // The rows that fit, plus two for those partly visible at the edges, times the four data
    // columns. With a viewport of 400 and rows of 20 that is 4 * (20 + 2) = 88 cells.
    const int visible_cells = 4 * (grid->View()->viewport()->height() / grid->View()->rowHeight(0) + 2);
    // The lower limit shows that painting does go through the counter; the upper one leaves room
    // for cells being read several times, yet stays far below the size of the data.
    EXPECT_GT(cells, 0);
    EXPECT_LE(cells, 4 * visible_cells);
    // Starting again from 0 measures the jump to the end by itself: it must not read the rows it
    // passes over.
    cells = 0;
    data->Last();
    grid->Widget()->grab();
    EXPECT_GT(cells, 0);
    EXPECT_LE(cells, 4 * visible_cells);
    EXPECT_EQ(Cell(Model(), 124821, 1), QStringLiteral("0124821"));
}

TEST_F(BoundGridTest, ColumnTitlesAndCellsReachTheAccessibilityInterface) {
    FillRows(*data, 3);
    data->Open();
    grid->SetDataSource(source);
    form->Show();
    // Qt keeps and frees the accessible interfaces itself, so neither this one nor the cells' are
    // deleted here.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid->View());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* t = table->tableInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->columnCount(), 5);
    struct Case {
        int column;
        const char* title;
        const char* first_row;
    } cases[] = {{.column = 1, .title = "郵便番号", .first_row = "0000000"},
                 {.column = 2, .title = "都道府県名", .first_row = "北海道"},
                 {.column = 3, .title = "市区町村名", .first_row = "札幌市中央区"},
                 {.column = 4, .title = "町域名", .first_row = "町0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(t->columnDescription(c.column), QString::fromUtf8(c.title)) << c.title;
        QAccessibleInterface* cell = t->cellAt(0, c.column);
        ASSERT_NE(cell, nullptr) << c.title;
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.first_row)) << c.title;
    }
    // Selecting the current row as a whole must be reported as one selected row, not as separate
    // cells.
    EXPECT_EQ(t->selectedRowCount(), 1);
    EXPECT_EQ(t->selectedRows(), QList<int>{0});
    // The indicator cells are named by their row; no cell is editable or offers an action (Qt's
    // own cells offer to toggle their selection).
    for (int row = 0; row < 3; ++row) {
        // The names count rows from 1, so row 0 is "行 1". The indicator cells have no text in the
        // model, so the name has to come from the accessibility side.
        EXPECT_EQ(t->cellAt(row, 0)->text(QAccessible::Name), QStringLiteral("行 %1").arg(row + 1));
        for (int column = 0; column < 5; ++column) {
            QAccessibleInterface* cell = t->cellAt(row, column);
            EXPECT_EQ(cell->actionInterface(), nullptr) << row << "," << column;
            EXPECT_TRUE(cell->state().readOnly) << row << "," << column;
            EXPECT_EQ(cell->tableCellInterface()->rowIndex(), row);
        }
    }
}

}  // namespace
