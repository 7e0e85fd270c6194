// The data grid: persistent columns, options, and rows fed through the grid's rows interface.
#include <gtest/gtest.h>

#include <map>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "vcl/DBGrids.h"
#include "vcl/Forms.h"

namespace {

// Rows held in a table of field name to values, as a data set would give them.
class TableRows : public TGridRows {
public:
    TableRows(std::map<String, std::vector<String>> fields, int rows) : FFields(std::move(fields)), FRows(rows) {}
    int RowCount() override { return FRows; }
    String DisplayText(int Row, const String& FieldName) override {
        auto it = FFields.find(FieldName);
        return it == FFields.end() ? String() : it->second.at(static_cast<std::size_t>(Row));
    }
    int CurrentRow() override { return FCurrent; }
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
        } cols[] = {{u"郵便番号", 100, u"郵便番号"}, {u"都道府県名", 100, u"都道府県名"},
                    {u"市区町村名", 190, u"市区町村名"}, {u"町域名", 260, u"町域名"}};
        for (const auto& c : cols) {
            TColumn* col = grid->Columns()->Add();
            col->Title()->SetCaption(c.title);
            col->Title()->SetAlignment(TAlignment::taCenter);
            col->SetWidth(c.width);
            col->SetFieldName(c.field);
        }
        grid->SetOptions({TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
                          TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs,
                          TDBGridOption::dgRowSelect, TDBGridOption::dgConfirmDelete,
                          TDBGridOption::dgCancelOnExit});
    }
    void TearDown() override { delete form; }
    QAbstractItemModel* Model() const { return grid->View()->model(); }
    TForm* form = nullptr;
    TDBGrid* grid = nullptr;
};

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
    } cases[] = {{1, "郵便番号", 100}, {2, "都道府県名", 100}, {3, "市区町村名", 190}, {4, "町域名", 260}};
    for (const auto& c : cases) {
        EXPECT_EQ(Model()->headerData(c.column, Qt::Horizontal).toString(), QString::fromUtf8(c.title)) << c.title;
        EXPECT_EQ(v->columnWidth(c.column), c.width) << c.title;
        EXPECT_EQ(Model()->headerData(c.column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
                  Qt::AlignHCenter | Qt::AlignVCenter)
            << c.title;
    }
    // A column without a caption is titled by its field name; a hidden one is not shown.
    TColumn* extra = grid->Columns()->Add();
    extra->SetFieldName(u"読み");
    EXPECT_EQ(Model()->headerData(5, Qt::Horizontal).toString(), QString::fromUtf8("読み"));
    extra->SetVisible(false);
    EXPECT_TRUE(v->isColumnHidden(5));
}

TEST_F(GridTest, OptionsDecideTitlesLinesSelectionAndEditing) {
    struct Case {
        const char* name;
        TDBGridOptions options;
        bool titles, grid_lines, indicator;
        QAbstractItemView::SelectionBehavior selection;
        QHeaderView::ResizeMode resize;
    } cases[] = {
        {"the change-list grid",
         {TDBGridOption::dgTitles, TDBGridOption::dgIndicator, TDBGridOption::dgColumnResize,
          TDBGridOption::dgColLines, TDBGridOption::dgRowLines, TDBGridOption::dgTabs, TDBGridOption::dgRowSelect},
         true, true, true, QAbstractItemView::SelectRows, QHeaderView::Interactive},
        {"bare", {}, false, false, false, QAbstractItemView::SelectItems, QHeaderView::Fixed},
        {"titles and row lines", {TDBGridOption::dgTitles, TDBGridOption::dgRowLines}, true, true, false,
         QAbstractItemView::SelectItems, QHeaderView::Fixed},
    };
    QTableView* v = grid->View();
    for (const auto& c : cases) {
        grid->SetOptions(c.options);
        EXPECT_EQ(v->horizontalHeader()->isVisibleTo(form->Widget()), c.titles) << c.name;
        EXPECT_EQ(v->showGrid(), c.grid_lines) << c.name;
        EXPECT_EQ(Model()->columnCount(), c.indicator ? 5 : 4) << c.name;
        EXPECT_EQ(v->selectionBehavior(), c.selection) << c.name;
        EXPECT_EQ(v->horizontalHeader()->sectionResizeMode(c.indicator ? 1 : 0), c.resize) << c.name;
        EXPECT_EQ(v->editTriggers(), QAbstractItemView::NoEditTriggers) << c.name;
        EXPECT_EQ(v->columnWidth(c.indicator ? 4 : 3), 260) << c.name;
    }
}

TEST_F(GridTest, RowsShowByFieldNameAndTheCurrentRowFollowsBothWays) {
    EXPECT_EQ(Model()->rowCount(), 0);  // no data source: titles over no rows
    auto owned = std::make_unique<TableRows>(
        std::map<String, std::vector<String>>{{u"郵便番号", {u"0600000", u"0640941"}},
                                              {u"町域名", {u"以下に掲載がない場合", u"旭ケ丘"}}},
        2);
    TableRows* rows = owned.get();
    grid->SetRows(std::move(owned));
    ASSERT_EQ(Model()->rowCount(), 2);
    struct Case {
        int row, column;
        const char* text;
    } cases[] = {{0, 1, "0600000"}, {1, 1, "0640941"}, {1, 4, "旭ケ丘"}, {0, 2, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Model()->index(c.row, c.column).data().toString(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_FALSE(Model()->index(0, 1).flags() & Qt::ItemIsEditable);

    // The data moved: the grid's current row follows, and the whole row is selected.
    rows->FCurrent = 1;
    grid->CurrentRowChanged();
    EXPECT_EQ(grid->View()->currentIndex().row(), 1);
    EXPECT_TRUE(grid->View()->selectionModel()->isRowSelected(1, {}));
    EXPECT_TRUE(rows->Moves.empty());
    // The user moved: the data hears of it.
    grid->View()->setCurrentIndex(Model()->index(0, 3));
    EXPECT_EQ(rows->Moves, std::vector<int>{0});

    grid->SetRows(nullptr);
    EXPECT_EQ(Model()->rowCount(), 0);
}

TEST_F(GridTest, AFailingRowSourceIsReportedOnceAndNeverReachesQt) {
    class Failing : public TGridRows {
    public:
        int RowCount() override { return 3; }
        String DisplayText(int, const String&) override { throw Exception(u"読めません"); }
        int CurrentRow() override { return -1; }
        void SetCurrentRow(int) override {}
    };
    std::vector<String> caught;
    Application->OnException = [&](TObject*, const Exception& E) { caught.push_back(E.Message()); };
    grid->SetRows(std::make_unique<Failing>());
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Model()->index(r, 1).data().toString(), QString());
    EXPECT_EQ(caught, std::vector<String>{u"読めません"});
    Application->OnException = nullptr;
}

TEST_F(GridTest, TheDataSourceGoesThroughTheRegisteredFactory) {
    TDataSource* const source = reinterpret_cast<TDataSource*>(&source_tag);
    TDataSource* seen = nullptr;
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
    EXPECT_EQ(Model()->rowCount(), 0);
    vcl::SetGridRowsFactory(nullptr);
}

}  // namespace
