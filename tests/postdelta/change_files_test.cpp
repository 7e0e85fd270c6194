// The register's real change lists read through the text driver with the schema the window
// writes at start-up, in the steps a display takes: section rewrite, reconnect, query.
#include <gtest/gtest.h>

#include "iconv_text.h"
#include "postdelta_test_util.h"

using namespace postdelta_test;

namespace {}  // namespace

TEST(ChangeFiles, RealListsReadWithTheStartUpSchema) {
    for (const char* name : {"ADD_2604.CSV", "DEL_2604.CSV"}) {
        SCOPED_TRACE(name);
        ProgramFolder folder;
        CodePageAt cp932(932);
        ErrorBoxes boxes;
        auto form = NewMainWindow();  // writes the 13-line template into schema.ini
        const std::string bytes = ReadFile(fs::path(POSTAL_DATA_DIR) / name);
        ASSERT_FALSE(bytes.empty());
        WriteFile(folder / name, bytes);
        const auto expected = testkit::text::ChangeFileFields(bytes);
        ASSERT_EQ(expected.size(), 8u);
        ASSERT_EQ(expected[0].size(), 15u);

        const String file = rtl::FromUtf8(name);
        form->SL->LoadFromFile(IncludeTrailingPathDelimiter(form->AppDir) + u"schema.ini");
        ASSERT_EQ(form->SL->Count(), 13);
        form->SL->Put(0, u"[" + file + u"]");
        form->SL->SaveToFile(IncludeTrailingPathDelimiter(form->AppDir) + u"schema.ini");
        form->ADOConnection1->SetConnected(false);
        form->ADOConnection1->SetConnectionString(u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=" + form->AppDir);
        form->ADOConnection1->SetConnected(true);
        form->ADOQuery1->Close();
        form->ADOQuery1->SQL()->Clear();
        form->ADOQuery1->SQL()->Add(u"select * from " + ReplaceAll(file, u".", u"#"));
        form->ADOQuery1->Open();

        TADOQuery* q = form->ADOQuery1;
        ASSERT_EQ(q->RecordCount(), 8);
        EXPECT_EQ(q->FieldCount(), 9);  // fields 10 to 15 are named by no Col line
        EXPECT_EQ(q->FindField(u"F10"), nullptr);
        const std::vector<std::pair<const char16_t*, int>> shown = {
            {u"郵便番号", 2}, {u"都道府県名", 6}, {u"市区町村名", 7}, {u"町域名", 8}};
        int row = 0;
        for (q->First(); !q->Eof(); q->Next(), ++row) {
            SCOPED_TRACE(row);
            for (const auto& [field, index] : shown)
                EXPECT_EQ(q->FieldByName(field)->AsString(),
                          expected[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)]);
            EXPECT_EQ(q->FieldByName(u"BBB")->AsString(),
                      expected[static_cast<std::size_t>(row)][1]);  // "982  " keeps its spaces
        }
        EXPECT_EQ(row, 8);
        EXPECT_TRUE(boxes.shown.empty());
    }
}
