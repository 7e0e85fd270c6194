#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <string>
#include <vector>

#include "db/DB.h"

namespace {

// Records what a data-aware control hears, one letter an event: A(ctive), C(hanged), S(crolled).
struct RecordingLink : TDataLink {
    std::string heard;
    void ActiveChanged() override { heard += 'A'; }
    void DataSetChanged() override { heard += 'C'; }
    void DataSetScrolled() override { heard += 'S'; }
};

void FillPostalRows(TMemoryDataSet& ds, int rows) {
    ds.AddFieldDef(u"郵便番号", TFieldType::ftString, 7);
    ds.AddFieldDef(u"町域名", TFieldType::ftString, 100);
    for (int i = 0; i < rows; ++i) ds.AppendRecord({u"060000" + IntToStr(i), u"町" + IntToStr(i)});
}

}  // namespace

TEST(DataSet, CursorWalksTheRowsHeldInMemory) {
    struct Case {
        const char* what;
        int rows;
        std::vector<String> walked;  // the postal codes met from First until Eof
    };
    const std::vector<Case> cases = {
        {.what = "three rows", .rows = 3, .walked = {u"0600000", u"0600001", u"0600002"}},
        {.what = "one row", .rows = 1, .walked = {u"0600000"}},
        {.what = "no rows", .rows = 0, .walked = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryDataSet ds(nullptr);
        FillPostalRows(ds, c.rows);
        ds.Open();
        EXPECT_TRUE(ds.Active());
        EXPECT_EQ(ds.RecordCount(), c.rows);
        EXPECT_EQ(ds.IsEmpty(), c.rows == 0);
        std::vector<String> walked;
        for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(ds.FieldByName(u"郵便番号")->AsString());
        EXPECT_EQ(walked, c.walked);
        EXPECT_EQ(ds.RecNo(), c.rows);  // Next past the end stays on the last row
    }
}

TEST(DataSet, FieldsByNameAndPosition) {
    TMemoryDataSet ds(nullptr);
    ds.AddFieldDef(u"AAA");
    ds.AddFieldDef(u"郵便番号");
    ds.AppendRecord({u"x"});                    // missing trailing value is empty
    ds.AppendRecord({u"a", u"b", u"dropped"});  // values past the last field are dropped
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 2);
    EXPECT_EQ(ds.Fields()->Fields(1)->FieldName(), u"郵便番号");
    EXPECT_EQ(ds.FieldByName(u"aaa"), ds.Fields()->Fields(0));  // ASCII case ignored
    EXPECT_EQ(ds.FindField(u"nothing"), nullptr);
    EXPECT_THROW(ds.FieldByName(u"nothing"), EDatabaseError);
    EXPECT_THROW(ds.Fields()->Fields(2), EDatabaseError);
    EXPECT_TRUE(ds.FieldByName(u"郵便番号")->IsNull());
    ds.Next();
    EXPECT_EQ(ds.FieldByName(u"郵便番号")->AsString(), u"b");
    EXPECT_EQ(ds.RowValue(0, 0), u"x");
}

TEST(DataSet, ClosedDataSetRefusesCursorWork) {
    TMemoryDataSet ds(nullptr);
    FillPostalRows(ds, 2);
    EXPECT_FALSE(ds.Active());
    EXPECT_THROW(ds.RecordCount(), EDatabaseError);
    EXPECT_THROW(ds.First(), EDatabaseError);
    EXPECT_THROW(ds.Next(), EDatabaseError);
    ds.SetActive(true);
    TField* f = ds.FieldByName(u"町域名");
    EXPECT_EQ(f->AsString(), u"町0");
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    ds.Open();  // the rows of a memory data set stay when it closes
    EXPECT_EQ(ds.RecordCount(), 2);
}

// A data set whose opening fails stays closed and tells nobody that it opened.
TEST(DataSet, FailedOpenLeavesItClosed) {
    struct Failing : TDataSet {
        using TDataSet::TDataSet;
        void InternalOpen(std::vector<TFieldDef>&, std::vector<std::vector<String>>&) override {
            throw EDatabaseError(u"読めません");
        }
    };
    Failing ds(nullptr);
    TDataSource src(nullptr);
    src.SetDataSet(&ds);
    RecordingLink link;
    link.SetDataSource(&src);
    link.heard.clear();
    EXPECT_THROW(ds.Open(), EDatabaseError);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(link.heard, "");
}

TEST(DataSource, LinksHearTheDataSetUnlessControlsAreDisabled) {
    struct Case {
        const char* what;
        void (*steps)(TMemoryDataSet&);
        std::string heard;
    };
    const std::vector<Case> cases = {
        {.what = "open, move, close",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.Open();
                 ds.Next();
                 ds.Close();
             },
         .heard = "ASA"},
        {.what = "moves while disabled are told once as a change",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.Open();
                 ds.DisableControls();
                 ds.Next();
                 ds.First();
                 ds.EnableControls();
             },
         .heard = "AC"},
        {.what = "close and open while disabled tell the new state, then the change",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.DisableControls();
                 ds.Close();
                 ds.Open();
                 ds.First();
                 ds.EnableControls();
             },
         .heard = "AC"},
        {.what = "nested calls tell only at the outermost enable",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.Open();
                 ds.DisableControls();
                 ds.DisableControls();
                 ds.Next();
                 ds.EnableControls();
                 EXPECT_TRUE(ds.ControlsDisabled());
                 ds.EnableControls();
                 EXPECT_FALSE(ds.ControlsDisabled());
             },
         .heard = "AC"},
        {.what = "an unmatched enable is ignored",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.EnableControls();
                 ds.Open();
             },
         .heard = "A"},
        {.what = "moving onto the same row tells nothing",
         .steps =
             [](TMemoryDataSet& ds) {
                 ds.Open();
                 ds.Prior();
             },
         .heard = "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryDataSet ds(nullptr);
        FillPostalRows(ds, 3);
        TDataSource src(nullptr);
        src.SetDataSet(&ds);
        RecordingLink link;
        link.SetDataSource(&src);
        link.heard.clear();
        c.steps(ds);
        EXPECT_EQ(link.heard, c.heard);
    }
}

// Whichever of data set, data source and link goes first, the others forget it.
TEST(DataSource, PartsFreedInAnyOrderForgetEachOther) {
    {
        auto* ds = new TMemoryDataSet(nullptr);
        TDataSource src(nullptr);
        src.SetDataSet(ds);
        delete ds;
        EXPECT_EQ(src.DataSet(), nullptr);
    }
    {
        TMemoryDataSet ds(nullptr);
        RecordingLink link;
        {
            TDataSource src(nullptr);
            src.SetDataSet(&ds);
            link.SetDataSource(&src);
            EXPECT_EQ(link.DataSet(), &ds);
        }
        EXPECT_EQ(link.DataSource(), nullptr);
        ds.Open();  // tells no freed source
        EXPECT_FALSE(link.Active());
    }
    {
        RecordingLink link;  // outlives the owner and all it owns
        {
            TComponent owner(nullptr);
            auto* ds = new TMemoryDataSet(&owner);
            auto* src = new TDataSource(&owner);
            src->SetDataSet(ds);
            link.SetDataSource(src);
            FillPostalRows(*ds, 1);
            ds->Open();
            EXPECT_EQ(link.heard, "AA");  // linked, then opened
            EXPECT_TRUE(link.Active());
            // The owner frees the source first (last created), then the data set.
        }
        // The source, freed first, told the link that its data set went away (A) and let go of
        // it (A); the data set, closing after it, told nobody.
        EXPECT_EQ(link.DataSource(), nullptr);
        EXPECT_EQ(link.DataSet(), nullptr);
        EXPECT_FALSE(link.Active());
        EXPECT_EQ(link.heard, "AAAA");
    }
}

// The compact rows: values built in steps or whole come back exact, row by row and field by
// field, however the rows were cut, rows of more than 65,535 units among them.
TEST(RowStore, ValuesComeBackAsBuilt) {
    const String wide(70000, u'w');
    TRowStore store(3);
    store.AppendRow({u"a", u"", u"ccc"});
    store.AppendRow({u"only"});                       // missing trailing values are empty
    store.AppendRow({u"1", u"2", u"3", u"dropped"});  // values past the last field are dropped
    store.BeginRow();
    store.AppendText(u"郵便", 2);
    store.AppendChar(u'番');
    EXPECT_EQ(store.CurrentText(), u"郵便番");
    store.EndField();
    store.EndRow();
    store.BeginRow();
    store.AppendText(u"gone", 4);
    store.DiscardRow();  // a row given up leaves no trace
    store.BeginRow();
    store.AppendText(wide.data(), wide.size());
    store.EndField();
    store.AppendChar(u'x');
    store.DiscardRow();                  // nor does a wide one
    store.AppendRow({u"n", u"", wide});  // turns wide at its last value
    store.AppendRow({wide, u"", u""});   // wide, its empty ends dropped
    store.AppendRow({u"after"});
    const std::vector<std::vector<String>> expected = {{u"a", u"", u"ccc"},   {u"only", u"", u""}, {u"1", u"2", u"3"},
                                                       {u"郵便番", u"", u""}, {u"n", u"", wide},   {wide, u"", u""},
                                                       {u"after", u"", u""}};
    const int rows = static_cast<int>(expected.size());
    ASSERT_EQ(store.RowCount(), rows);
    for (int r = 0; r < rows; ++r)
        for (int f = 0; f < 3; ++f) EXPECT_EQ(store.Value(r, f), expected[r][f]) << r << "," << f;
    EXPECT_EQ(store.Value(rows, 0), u"");
    EXPECT_EQ(store.Value(0, 3), u"");
    EXPECT_EQ(store.Value(-1, 0), u"");

    // Widening keeps every value and gives each row empty new fields.
    store.Widen(5);
    ASSERT_EQ(store.FieldCount(), 5);
    for (int r = 0; r < rows; ++r) {
        for (int f = 0; f < 3; ++f) EXPECT_EQ(store.Value(r, f), expected[r][f]) << r << "," << f;
        EXPECT_EQ(store.Value(r, 3), u"");
        EXPECT_EQ(store.Value(r, 4), u"");
    }
    store.AppendRow({u"v", u"w", u"x", u"y", u"z"});
    EXPECT_EQ(store.Value(rows, 4), u"z");
    EXPECT_EQ(store.Value(3, 0), u"郵便番");

    // Widening while a row is being built: the fields the row passed while they were past the
    // last one stay empty, and the fields after the widening land where they belong.
    struct MidRow {
        const char* what;
        int fields;
        std::vector<String> before;  // fields ended before the widening
        int widen;
        std::vector<String> after;  // fields ended after it
        std::vector<String> expected;
    };
    const std::vector<MidRow> mid_row = {
        {.what = "past the old width",
         .fields = 2,
         .before = {u"a", u"b", u"c"},
         .widen = 4,
         .after = {u"d"},
         .expected = {u"a", u"b", u"", u"d"}},
        {.what = "at the old width",
         .fields = 2,
         .before = {u"a", u"b"},
         .widen = 3,
         .after = {u"c"},
         .expected = {u"a", u"b", u"c"}},
        {.what = "inside the old width",
         .fields = 2,
         .before = {u"a"},
         .widen = 4,
         .after = {u"b", u"c", u"d"},
         .expected = {u"a", u"b", u"c", u"d"}},
        {.what = "past the new width",
         .fields = 2,
         .before = {u"a", u"b", u"c", u"d", u"e"},
         .widen = 3,
         .after = {u"f"},
         .expected = {u"a", u"b", u""}},
        {.what = "nothing ended after it",
         .fields = 1,
         .before = {u"a", u"b"},
         .widen = 3,
         .after = {},
         .expected = {u"a", u"", u""}},
        {.what = "a wide row past the old width",
         .fields = 2,
         .before = {wide, u"b", u"c"},
         .widen = 4,
         .after = {wide},
         .expected = {wide, u"b", u"", wide}},
    };
    for (const auto& c : mid_row) {
        SCOPED_TRACE(c.what);
        TRowStore s(c.fields);
        s.AppendRow({u"first"});
        s.BeginRow();
        for (const String& v : c.before) {
            s.AppendText(v.data(), v.size());
            s.EndField();
        }
        s.Widen(c.widen);
        for (const String& v : c.after) {
            s.AppendText(v.data(), v.size());
            s.EndField();
        }
        s.EndRow();
        std::vector<String> next;
        for (int f = 0; f < c.widen; ++f) next.push_back(u"n" + IntToStr(f));
        s.AppendRow(next);
        ASSERT_EQ(s.RowCount(), 3);
        for (int f = 0; f < c.widen; ++f) {
            EXPECT_EQ(s.Value(0, f), f == 0 ? u"first" : u"") << f;
            EXPECT_EQ(s.Value(1, f), c.expected[static_cast<std::size_t>(f)]) << f;
            EXPECT_EQ(s.Value(2, f), next[static_cast<std::size_t>(f)]) << f;
        }
    }

    // A store without fields learns them from the first row it is widened for.
    TRowStore bare(0);
    bare.AppendRow({u"x"});
    bare.Widen(2);
    EXPECT_EQ(bare.RowCount(), 1);
    EXPECT_EQ(bare.Value(0, 0), u"");
}

// Many rows: the buffers grow in place and every value is still where it was put.
// Rows of one store appended to another come out as if appended one by one: after the rows
// there, from a store as wide, narrower or wider (values past the last field dropped, and a row
// whose kept values end empty keeps no room for them), and from an empty one.
TEST(RowStore, RowsOfAnotherStoreAppended) {
    const std::vector<std::vector<String>> first = {{u"a", u"b"}, {u""}};
    struct Case {
        const char* what;
        int width;
        std::vector<std::vector<String>> rows;
    };
    const Case cases[] = {
        {.what = "as wide", .width = 3, .rows = {{u"1", u"2", u"3"}, {}, {u"", u"x"}, {String(70000, u'w'), u"2"}}},
        {.what = "narrower", .width = 1, .rows = {{u"n"}, {u""}}},
        {.what = "wider",
         .width = 5,
         .rows = {{u"1", u"2", u"3", u"4", u"5"},
                  {u"p", u"", u"", u"cut"},
                  {u"", u"", u"", u"", u"e"},
                  {String(70000, u'w'), u"", u"", String(70000, u'c')}}},
        {.what = "empty", .width = 4, .rows = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRowStore store(3), other(c.width), expected(3);
        for (const auto& r : first) store.AppendRow(r), expected.AppendRow(r);
        for (const auto& r : c.rows) other.AppendRow(r), expected.AppendRow(r);
        store.AppendRows(other);
        ASSERT_EQ(store.RowCount(), expected.RowCount());
        EXPECT_EQ(store.MemoryUsed(), expected.MemoryUsed());
        for (int r = 0; r < expected.RowCount(); ++r)
            for (int f = 0; f < 3; ++f) EXPECT_EQ(store.Value(r, f), expected.Value(r, f)) << r << "," << f;
        store.AppendRow({u"after"});  // and the store goes on as before
        EXPECT_EQ(store.Value(expected.RowCount(), 0), u"after");
    }
}

// Stores joined by place, the later one copied first and on another thread: the same rows as
// appended in order, and a store that does not fit its place is refused.
TEST(RowStore, StoresJoinedByPlace) {
    TRowStore a(3), b(3), expected(3);
    for (const std::vector<String>& r : {std::vector<String>{u"a1", u"", u"a3"}, {u""}, {u"郵便"}})
        a.AppendRow(r), expected.AppendRow(r);
    for (const std::vector<String>& r :
         {std::vector<String>{u"b1", u"b2"}, {String(70000, u'w'), u"", u"b3"}, {u"", u"", u"b3"}})
        b.AppendRow(r), expected.AppendRow(r);
    TRowStore store(3);
    store.AppendRow({u"first"});
    TRowStore head(3);
    head.AppendRow({u"first"});
    head.AppendRows(expected);
    const TRowStore::TJoinPlace size_a = TRowStore::JoinSize(a), size_b = TRowStore::JoinSize(b);
    store.ReserveJoin(size_a.text + size_b.text, size_a.starts + size_b.starts, size_a.rows + size_b.rows);
    TRowStore::TJoinPlace at_a = store.JoinStart(), at_b = at_a;
    at_b.text += size_a.text, at_b.starts += size_a.starts, at_b.rows += size_a.rows;
    std::thread later([&] { store.CopyRowsAt(b, at_b); });
    later.join();
    store.CopyRowsAt(a, at_a);
    TRowStore::TJoinPlace end = at_b;
    end.text += size_b.text, end.starts += size_b.starts, end.rows += size_b.rows;
    store.EndJoin(end, 3);
    ASSERT_EQ(store.RowCount(), head.RowCount());
    EXPECT_EQ(store.MemoryUsed(), head.MemoryUsed());
    for (int r = 0; r < head.RowCount(); ++r)
        for (int f = 0; f < 3; ++f) EXPECT_EQ(store.Value(r, f), head.Value(r, f)) << r << "," << f;
    EXPECT_TRUE(TRowStore::RowsFit(b, 3));
    EXPECT_FALSE(TRowStore::RowsFit(b, 2));
    TRowStore small(3);
    small.ReserveJoin(0, 0, 0);
    EXPECT_THROW(small.CopyRowsAt(a, small.JoinStart()), std::bad_alloc);
}

// Stores built right in the room of the join, far up in it, and moved down into their places:
// the same rows as appended in order, across pages given back to the system as they move;
// each store is then an empty one of its own. A store that outgrows the room lent to it is
// refused instead of writing past it.
TEST(RowStore, StoresBuiltInTheRoomOfTheJoin) {
    const String long_value(30000, u'長');  // several pages of text
    const std::vector<std::vector<String>> rows_a = {
        {u"a1", u"", u"a3"}, {long_value}, {long_value, long_value, long_value}, {u""}, {u"郵便"}};
    const std::vector<std::vector<String>> rows_b = {{u"b1", long_value + u"b"}, {u"", u"", u"b3"}};
    TRowStore head(3);
    head.AppendRow({u"first"});
    for (const auto& r : rows_a) head.AppendRow(r);
    for (const auto& r : rows_b) head.AppendRow(r);
    TRowStore store(3);
    store.AppendRow({u"first"});
    store.ReserveJoin(400000, 400000, 400000);
    TRowStore a, b;
    store.LendRoom(a, {20000, 20000, 20000}, 3);
    store.LendRoom(b, {200000, 200000, 200000}, 3);
    for (const auto& r : rows_a) a.AppendRow(r);
    for (const auto& r : rows_b) b.AppendRow(r);
    const TRowStore::TJoinPlace size_a = TRowStore::JoinSize(a), size_b = TRowStore::JoinSize(b);
    TRowStore::TJoinPlace at_a = store.JoinStart(), at_b = at_a;
    at_b.text += size_a.text, at_b.starts += size_a.starts, at_b.rows += size_a.rows;
    store.MoveRowsAt(a, at_a);
    std::thread later([&] { store.MoveRowsAt(b, at_b); });
    later.join();
    TRowStore::TJoinPlace end = at_b;
    end.text += size_b.text, end.starts += size_b.starts, end.rows += size_b.rows;
    store.EndJoin(end, 3);
    ASSERT_EQ(store.RowCount(), head.RowCount());
    EXPECT_EQ(store.MemoryUsed(), head.MemoryUsed());
    for (int r = 0; r < head.RowCount(); ++r)
        for (int f = 0; f < 3; ++f) EXPECT_EQ(store.Value(r, f), head.Value(r, f)) << r << "," << f;
    EXPECT_EQ(a.RowCount(), 0);
    a.Reset(3);
    a.AppendRow({u"own"});
    EXPECT_EQ(a.Value(0, 0), u"own");
    EXPECT_EQ(store.Value(1, 0), u"a1");

    const std::size_t kRoom = TRowStore::PageRoom() + 100;  // room for the page it starts on
    TRowStore small(1), piece;
    small.ReserveJoin(kRoom, kRoom, kRoom);
    small.LendRoom(piece, {0, 0, 0}, 1);
    EXPECT_THROW(piece.AppendRow({String(kRoom + 1, u'x')}), std::length_error);
}

TEST(RowStore, ManyRowsKeepTheirValues) {
    TMemoryDataSet ds(nullptr);
    FillPostalRows(ds, 20000);
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), 20000);
    EXPECT_EQ(ds.RowValue(0, 0), u"0600000");
    EXPECT_EQ(ds.RowValue(19999, 1), u"町19999");
    EXPECT_EQ(ds.RowText(12345, 0), u"06000012345");
    ds.SetRecNo(777);
    EXPECT_EQ(ds.FieldByName(u"町域名")->AsString(), u"町776");
}
