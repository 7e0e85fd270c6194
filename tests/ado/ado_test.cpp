/*
 * Checks the ADO layer's connection strings, connections and queries against a fake driver, so no
 * real data source is needed. An EchoDriver registers a factory under a name; a TADOConnection
 * whose string names it gets an EchoConnection, and both write what they are asked into one shared
 * EchoLog. The tests then compare that log with the state the connection and its queries report.
 * Order matters in them: a query needs a connection and then a command text before it can open,
 * and the properties of an open connection are locked until it closes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ado/ADODB.h"

namespace {

using Items = std::vector<std::pair<String, String>>;

// A driver that answers every command with the command text itself as one row, and remembers
// what it was asked, so the tests can see what the layer hands over. A command with "fail" in
// it fails; one with "wide" in it gives rows wider than its fields.
struct EchoLog {
    // Counted in the registered factory, so it rises once for each real connect and stays put when
    // Open is called on an open connection.
    int connects = 0;
    // Counted when the driver connection object is destroyed. Comparing it with connects shows
    // whether a closed connection really let its driver go.
    int disconnects = 0;
    // The parsed attributes in the order the factory received them, including a password that a
    // login dialog added at the end.
    Items params;
    TConnectMode mode = TConnectMode::cmUnknown;
    std::vector<String> commands;
};

// Stands for one open connection. It holds a borrowed pointer to the log and frees nothing but
// itself; its destruction is what the log counts as a disconnect.
struct EchoConnection : ado::TDriverConnection {
    explicit EchoConnection(EchoLog* log) : log(log) {}
    ~EchoConnection() override { ++log->disconnects; }
    void Execute(const String& CommandText, std::vector<TFieldDef>& Fields,
                 std::vector<std::vector<String>>& Rows) override {
        // Logged before the check for "fail", so a command that fails still shows up in the log.
        log->commands.push_back(CommandText);
        if (CommandText.find(u"fail") != String::npos) throw EADOError(u"構文エラー");
        Fields = {{u"コマンド", TFieldType::ftWideString, 0}, {u"番号", TFieldType::ftWideString, 0}};
        // Two rows of two values, matching the two fields above. The first column repeats the
        // command, so a test can read back through the data set exactly what was run, and a record
        // count of 2 means that the result came through intact.
        Rows = {{CommandText, u"1"}, {CommandText, u"2"}};
    }
    void ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows) override {
        // Commands without "wide" go to the base class, whose result the tests expect to be the
        // one Execute gives. Only the wide case fills the row store by hand.
        if (CommandText.find(u"wide") == String::npos)
            return ado::TDriverConnection::ExecuteRows(CommandText, Fields, Rows);
        log->commands.push_back(CommandText);
        Fields = {{u"コマンド", TFieldType::ftWideString, 0}};
        // One row of two values under a single field. The driver reports success here, so the open
        // has to be stopped by the layer's own check of rows against fields, after the connection
        // has been made.
        Rows.Assign(2, {{CommandText, u"1"}});
    }
    EchoLog* log;
};

// Registers the echo driver under a name of its own for the life of the object.
struct EchoDriver {
    EchoLog log;
    String name;
    explicit EchoDriver(String driver_name) : name(std::move(driver_name)) {
        // The factory captures this object's address, so an EchoDriver has to stay where it was
        // built while it is registered. Each call overwrites params and mode, which therefore
        // describe the latest connect, while the counters add up.
        ado::RegisterDriver(name, [this](const ado::TConnectionParams& p, TConnectMode m) {
            ++log.connects;
            log.params = p.Items();
            log.mode = m;
            return std::make_unique<EchoConnection>(&log);
        });
    }
    // Takes the name out again, so that the factory with its captured address is not called later
    // and a test's loop can register the same name in its next round.
    ~EchoDriver() { ado::UnregisterDriver(name); }
    // The name stands in braces, as a driver name with blanks usually does. The DBQ folder is only
    // passed along: the echo driver opens no file.
    String ConnectionString() const { return u"DRIVER={" + name + u"};DBQ=/tmp/data"; }
};

// Turns a call's outcome into text, so that success and failure are compared in one way. A call
// that unexpectedly succeeds shows up as "(no error)" in the failed comparison. Exceptions of
// other types pass through to the test framework.
String Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) { return e.Message(); }
    return u"(no error)";
}

}  // namespace

TEST(ConnectionString, SplitByTheOdbcRules) {
    struct Case {
        const char* what;
        String text;
        Items items;
    };
    // Blanks around a key and around a braced value go, but a plain value keeps its leading blank:
    // " A = {x;y} ; B= c d" gives A as "x;y" and B as " c d". Inside braces a semicolon is data
    // and "}}" is one brace, so "{a}}b=c}" yields "a}b=c".
    const std::vector<Case> cases = {
        {.what = "the text driver's string",
         .text = u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=/opt/postdelta",
         .items = {{u"DRIVER", u"Microsoft Text Driver (*.txt; *.csv)"}, {u"DBQ", u"/opt/postdelta"}}},
        {.what = "final semicolon and empty attributes", .text = u";A=1;;B=2;", .items = {{u"A", u"1"}, {u"B", u"2"}}},
        {.what = "blanks around keys and braces",
         .text = u" A = {x;y} ; B= c d",
         .items = {{u"A", u"x;y"}, {u"B", u" c d"}}},
        {.what = "doubled closing brace", .text = u"PWD={a}}b=c}", .items = {{u"PWD", u"a}b=c"}}},
        {.what = "equals sign in a plain value", .text = u"X=a=b", .items = {{u"X", u"a=b"}}},
        {.what = "first of a repeated key counts", .text = u"dbq=/a;DBQ=/b", .items = {{u"dbq", u"/a"}}},
        {.what = "empty value", .text = u"UID=;PWD=", .items = {{u"UID", u""}, {u"PWD", u""}}},
        {.what = "empty string", .text = u"", .items = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Items are compared in order and with the key as spelled: from "dbq=/a;DBQ=/b" the entry
        // that stays is "dbq" in lower case, and the second spelling leaves no trace.
        EXPECT_EQ(ado::TConnectionParams::Parse(c.text).Items(), c.items);
    }
    // Look-up ignores the case of the key in both directions, and a key that is absent gives an
    // empty optional from Find, which a caller can tell from a key with an empty value.
    auto p = ado::TConnectionParams::Parse(u"Driver={T};dbq=/x");
    EXPECT_EQ(p.Value(u"DRIVER"), u"T");
    EXPECT_EQ(p.Value(u"DbQ"), u"/x");
    EXPECT_FALSE(p.Find(u"UID").has_value());

    // In order: no equals sign at all, a second attribute without one, an empty key, a brace that
    // is not closed, and text between the closing brace and the semicolon. Each must throw rather
    // than yield a partial list.
    for (const char16_t* bad : {u"DRIVER", u"A=1;B", u"=1", u"A={open", u"A={x}y;B=1"}) {
        SCOPED_TRACE(rtl::ToUtf8(bad));
        EXPECT_THROW(ado::TConnectionParams::Parse(bad), EADOError);
    }
}

// Without a registered driver nothing connects: the error says why and the connection stays
// closed.
TEST(ADOConnection, ConnectWithoutItsDriverFailsClearly) {
    struct Case {
        const char* what;
        String connection_string;
        String message;
    };
    // The driver, the data source name and the provider are each reported with the name taken from
    // the string, so the user can see which part was not found. The text driver is found, and its
    // complaint is about the folder instead.
    const std::vector<Case> cases = {
        {.what = "the text driver is built in: only a missing folder fails it",
         .connection_string = u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=/nonexistent-folder",
         .message = u"データのフォルダ '/nonexistent-folder' が見つかりません。"},
        {.what = "an unknown driver",
         .connection_string = u"Driver={No Such Driver};DBQ=/tmp",
         .message = u"ドライバ 'No Such Driver' が見つかりません。"},
        {.what = "a data source name",
         .connection_string = u"DSN=postal",
         .message = u"データソース 'postal' が見つかりません。"},
        {.what = "no driver at all",
         .connection_string = u"DBQ=/tmp",
         .message = u"接続文字列にドライバが指定されていません。"},
        {.what = "another provider",
         .connection_string = u"Provider=Other.1;Data Source=x",
         .message = u"プロバイダ 'Other.1' が見つかりません。"},
        {.what = "malformed", .connection_string = u"DRIVER", .message = u"接続文字列が正しくありません: DRIVER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TADOConnection conn(nullptr);
        conn.SetConnectionString(c.connection_string);
        EXPECT_EQ(Message([&] { conn.SetConnected(true); }), c.message);
        EXPECT_FALSE(conn.Connected());
    }
}

TEST(ADOConnection, PropertiesAndTheirDefaults) {
    TADOConnection conn(nullptr);
    EXPECT_EQ(conn.Mode(), TConnectMode::cmUnknown);
    EXPECT_TRUE(conn.KeepConnection());
    EXPECT_TRUE(conn.LoginPrompt());
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.ConnectionString(), u"");

    EchoDriver driver(u"Echo Driver A");
    conn.SetMode(TConnectMode::cmRead);
    conn.SetLoginPrompt(false);
    // The ODBC provider's name is accepted in front of the driver and is handed on like the other
    // attributes, so the driver sees three items, Provider first.
    conn.SetConnectionString(u"Provider=MSDASQL.1;" + driver.ConnectionString());
    conn.SetConnected(true);
    EXPECT_TRUE(conn.Connected());
    EXPECT_EQ(driver.log.mode, TConnectMode::cmRead);
    EXPECT_EQ(driver.log.params,
              (Items{{u"Provider", u"MSDASQL.1"}, {u"DRIVER", u"Echo Driver A"}, {u"DBQ", u"/tmp/data"}}));
    conn.Open();  // already open: no second connect
    EXPECT_EQ(driver.log.connects, 1);
    // What describes an open connection cannot change under it.
    EXPECT_THROW(conn.SetConnectionString(u"DRIVER={x}"), EADOError);
    EXPECT_THROW(conn.SetMode(TConnectMode::cmReadWrite), EADOError);
    // Closing unlocks the properties again: the same call that threw while the connection was open
    // must succeed a few lines below.
    conn.SetConnected(false);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(driver.log.disconnects, 1);
    conn.SetConnectionString(u"DRIVER={echo driver a}");  // driver names ignore ASCII case
    conn.Open();
    EXPECT_EQ(driver.log.connects, 2);
}

TEST(ADOConnection, LoginDialogOnlyWithLoginPrompt) {
    struct Case {
        const char* what;
        bool login_prompt;
        bool answer;
        int asked;
        bool connected;
    };
    const std::vector<Case> cases = {
        {.what = "prompt off: never asked", .login_prompt = false, .answer = false, .asked = 0, .connected = true},
        {.what = "prompt on, user answers", .login_prompt = true, .answer = true, .asked = 1, .connected = true},
        {.what = "prompt on, user cancels", .login_prompt = true, .answer = false, .asked = 1, .connected = false},
    };
    EchoDriver driver(u"Echo Driver L");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        // The dialog is one setting for the whole program, and this function refers to the loop's
        // locals, so each round installs its own. The user name arrives already filled from UID;
        // the answer false means that the user cancelled.
        ado::SetLoginDialog([&](const String&, String& user, String& password) {
            ++asked;
            EXPECT_EQ(user, u"clerk");
            password = u"secret";
            return c.answer;
        });
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(c.login_prompt);
        conn.SetConnectionString(driver.ConnectionString() + u";UID=clerk");
        if (c.connected) conn.Open();
        else EXPECT_EQ(Message([&] { conn.Open(); }), u"ログインが取り消されました。");
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(conn.Connected(), c.connected);
        if (c.asked && c.connected) {
            // The password typed in the dialog reaches the driver as an added PWD attribute behind
            // those of the string.
            EXPECT_EQ(driver.log.params.back(), (std::pair<String, String>{u"PWD", u"secret"}));
        }
    }
    // Removes the last round's function, whose captured locals no longer exist, before another
    // test opens a connection with the login prompt on.
    ado::SetLoginDialog({});
}

TEST(ADOQuery, OpensTheResultOfItsCommand) {
    EchoDriver driver(u"Echo Driver Q");
    TComponent owner(nullptr);
    auto* conn = new TADOConnection(&owner);
    auto* query = new TADOQuery(&owner);
    conn->SetLoginPrompt(false);
    conn->SetConnectionString(driver.ConnectionString());
    EXPECT_EQ(query->CursorLocation(), TCursorLocation::clUseClient);

    // The checks run in a fixed order: the missing connection is reported first, and the missing
    // command only once a connection is set.
    EXPECT_EQ(Message([&] { query->Open(); }), u"接続が指定されていません。");
    query->SetConnection(conn);
    EXPECT_EQ(conn->DataSetCount(), 1);
    EXPECT_EQ(Message([&] { query->Open(); }), u"コマンドテキストが指定されていません。");
    EXPECT_FALSE(conn->Connected());  // nothing to run, so nothing was connected

    query->SQL()->Add(u"select * from DEL_1302#CSV");
    query->Open();  // connects the closed connection first
    EXPECT_TRUE(conn->Connected());
    // The command is the text of the whole string list, in which each line ends with CR LF, so a
    // driver must accept a line end behind the statement.
    EXPECT_EQ(driver.log.commands.back(), u"select * from DEL_1302#CSV\r\n");
    EXPECT_EQ(query->RecordCount(), 2);
    EXPECT_EQ(query->FieldByName(u"番号")->AsString(), u"1");

    // Changing the command closes the query; closing the connection closes its queries.
    query->SQL()->Clear();
    EXPECT_FALSE(query->Active());
    query->SQL()->Add(u"select 2");
    query->SetActive(true);
    // The connection goes down while the query is open, and the query must not stay active on rows
    // whose connection is gone.
    conn->SetConnected(false);
    EXPECT_FALSE(query->Active());

    // A failing command leaves the query closed with the driver's message.
    query->SQL()->Clear();
    query->SQL()->Add(u"fail");
    EXPECT_EQ(Message([&] { query->Open(); }), u"構文エラー");
    EXPECT_FALSE(query->Active());
}

// KeepConnection off closes the connection when its last open query closes; on keeps it.
TEST(ADOQuery, KeepConnectionDecidesWhetherTheLastCloseDisconnects) {
    struct Case {
        const char* what;
        bool keep;
        bool connected_after_first_close;
        bool connected_after_last_close;
    };
    const std::vector<Case> cases = {
        {.what = "keep on", .keep = true, .connected_after_first_close = true, .connected_after_last_close = true},
        {.what = "keep off", .keep = false, .connected_after_first_close = true, .connected_after_last_close = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EchoDriver driver(u"Echo Driver K");
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        conn.SetKeepConnection(c.keep);
        conn.SetConnectionString(driver.ConnectionString());
        TADOQuery q1(nullptr), q2(nullptr);
        for (TADOQuery* q : {&q1, &q2}) {
            q->SetConnection(&conn);
            q->SQL()->Add(u"select 1");
        }
        conn.SetConnected(true);
        // q1 has not been opened yet. If this close counted as the last one, the case with
        // KeepConnection off would lose the connection that was just opened by hand.
        q1.Close();  // a closed query closing again changes nothing
        EXPECT_TRUE(conn.Connected());
        q1.Open();
        q2.Open();
        q1.Close();
        EXPECT_EQ(conn.Connected(), c.connected_after_first_close);
        q2.Close();
        EXPECT_EQ(conn.Connected(), c.connected_after_last_close);
        // Both queries shared the one connection; neither open made a second.
        EXPECT_EQ(driver.log.connects, 1);
    }
}

// However an open fails, in the driver or in the checks of what the driver gave, the query is
// closed and the connection is left as the query's closing leaves it.
TEST(ADOQuery, AFailedOpenLeavesTheConnectionAsAClosingQueryDoes) {
    struct Case {
        const char* what;
        const char16_t* command;
        bool keep;
        bool another_open;
        String message;
        bool connected;
    };
    const String wide = u"行の列数がフィールドの数と合いません。";
    // Which failure occurs does not matter for the outcome. With KeepConnection off the connection
    // goes, unless another query still uses it; with it on, it stays. The blank command fails
    // before any connect, so there the connection was closed all along.
    const std::vector<Case> cases = {
        {.what = "the driver fails, keep off",
         .command = u"fail",
         .keep = false,
         .another_open = false,
         .message = u"構文エラー",
         .connected = false},
        {.what = "rows too wide, keep off",
         .command = u"select wide",
         .keep = false,
         .another_open = false,
         .message = wide,
         .connected = false},
        {.what = "rows too wide, keep on",
         .command = u"select wide",
         .keep = true,
         .another_open = false,
         .message = wide,
         .connected = true},
        {.what = "rows too wide, another query open",
         .command = u"select wide",
         .keep = false,
         .another_open = true,
         .message = wide,
         .connected = true},
        {.what = "no command text",
         .command = u" ",
         .keep = false,
         .another_open = false,
         .message = u"コマンドテキストが指定されていません。",
         .connected = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EchoDriver driver(u"Echo Driver W");
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        conn.SetKeepConnection(c.keep);
        conn.SetConnectionString(driver.ConnectionString());
        TADOQuery other(nullptr), query(nullptr);
        for (TADOQuery* q : {&other, &query}) q->SetConnection(&conn);
        other.SQL()->Add(u"select 1");
        if (c.another_open) other.Open();
        query.SQL()->Add(c.command);
        EXPECT_EQ(Message([&] { query.Open(); }), c.message);
        EXPECT_FALSE(query.Active());
        // In the wide case the driver had already delivered a field before the check failed, so a
        // leftover definition would show here.
        EXPECT_EQ(query.FieldCount(), 0);
        EXPECT_EQ(conn.Connected(), c.connected);
        // Each connect must be matched by a disconnect except for one still open. For example, the
        // failing driver gives 1 = 1 - 0, keep on gives 0 = 1 - 1, and the blank command gives 0 =
        // 0 - 0.
        EXPECT_EQ(driver.log.disconnects, driver.log.connects - (c.connected ? 1 : 0));
        if (c.another_open) EXPECT_EQ(other.RecordCount(), 2);
    }
}

// The connection may go before its queries (an owner frees the last created first) and the other
// way round; neither leaves the other pointing at it.
TEST(ADOQuery, ConnectionAndQueryFreedInEitherOrder) {
    EchoDriver driver(u"Echo Driver F");
    // Declared outside the block, so the connection inside dies first while this query is open.
    // Its destructor has to close the query and clear the query's pointer to it.
    TADOQuery query(nullptr);
    {
        TADOConnection conn(nullptr);
        conn.SetLoginPrompt(false);
        conn.SetConnectionString(driver.ConnectionString());
        query.SetConnection(&conn);
        query.SQL()->Add(u"select 1");
        query.Open();
    }
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.Connection(), nullptr);

    TADOConnection conn(nullptr);
    {
        TADOQuery q(nullptr);
        q.SetConnection(&conn);
    }
    // The reverse order: the query went first and must have taken itself off the connection's
    // list, or the connection would later reach for a freed query.
    EXPECT_EQ(conn.DataSetCount(), 0);
}
