/*
 * The connection and query classes over pluggable drivers. Opening a query opens its connection on
 * demand: the connection string is parsed, a factory is looked up by DRIVER, and the resulting
 * driver runs the query's command. The connection keeps a list of attached queries and each query
 * points back, so both destructors undo the link. When a query closes or detaches, the connection
 * closes itself too, unless it is set to stay open or another attached query is still active.
 */
#include "ado/ADODB.h"

#include <algorithm>
#include <new>

#include "Registry.h"

namespace {

// The text that ODBC callers know as the pass-through provider; any other provider is not here.
bool IsOdbcProvider(std::u16string_view provider) {
    return SameText(provider, u"MSDASQL") || SameText(provider, u"MSDASQL.1");
}

}  // namespace

// ---- TADOConnection ----

TADOConnection::TADOConnection(TComponent* AOwner) : TComponent(AOwner) {}

// Queries are closed while the links still hold. Their back pointers are then cleared, so a query
// that outlives the connection does not call Detach on a destroyed object.
TADOConnection::~TADOConnection() {
    Close();
    for (TADOQuery* q : FDataSets) q->FConnection = nullptr;
}

// Refused while open, because Open has already parsed the string and a new value would not reach
// the live driver.
void TADOConnection::SetConnectionString(const String& value) {
    if (Connected()) throw EADOError(u"接続が開いている間は接続文字列を変更できません。");
    FConnectionString = value;
}

void TADOConnection::SetMode(TConnectMode value) {
    if (Connected()) throw EADOError(u"接続が開いている間はモードを変更できません。");
    FMode = value;
}

// Takes effect at the next DataSetClosed; setting it to false does not by itself close an idle
// connection.
void TADOConnection::SetKeepConnection(bool value) { FKeepConnection = value; }

// Does nothing when already open, so InternalOpenRows can call it each time. FDriver is set last:
// a failure at any step leaves the connection closed.
void TADOConnection::Open() {
    if (FDriver) return;
    ado::TConnectionParams params = ado::TConnectionParams::Parse(FConnectionString);
    // A missing Provider is accepted; only one that is named and is not the ODBC pass-through is
    // refused.
    if (auto provider = params.Find(u"Provider"); provider && !IsOdbcProvider(Trim(*provider)))
        throw EADOError(rtl::Format(u"プロバイダ '%s' が見つかりません。", {*provider}));
    const String driver = Trim(params.Value(u"DRIVER"));
    if (driver.empty()) {
        if (auto dsn = params.Find(u"DSN"))
            throw EADOError(rtl::Format(u"データソース '%s' が見つかりません。", {*dsn}));
        throw EADOError(u"接続文字列にドライバが指定されていません。");
    }
    ado::TDriverFactory factory = ado::FindDriver(driver);
    if (!factory) throw EADOError(rtl::Format(u"ドライバ '%s' が見つかりません。", {driver}));

    if (FLoginPrompt) {
        // With no dialog registered, the prompt is skipped and the connection string's own UID and
        // PWD go to the driver.
        if (ado::TLoginDialog dialog = ado::CurrentLoginDialog()) {
            String user = params.Value(u"UID");
            String password = params.Value(u"PWD");
            if (!dialog(Name(), user, password)) throw EADOError(u"ログインが取り消されました。");
            params.Set(u"UID", user);
            params.Set(u"PWD", password);
        }
    }

    std::unique_ptr<ado::TDriverConnection> connection;
    try {
        connection = factory(params, FMode);
    } catch (const Exception&) { throw; } catch (const std::exception& e) {
        throw EADOError(rtl::FromUtf8(e.what()));
    }
    if (!connection) throw EADOError(rtl::Format(u"ドライバ '%s' に接続できません。", {driver}));
    FDriver = std::move(connection);
}

// FClosing stops the recursion: each closing query can reach DataSetClosed, which would otherwise
// call Close again.
void TADOConnection::Close() {
    if (!FDriver || FClosing) return;
    FClosing = true;
    try {
        // Iterates over a copy, since a query that detaches meanwhile would change FDataSets under
        // the loop.
        auto queries = FDataSets;
        for (TADOQuery* q : queries) q->Close();
    } catch (...) {
        // The driver is released even when a query fails to close; the error then goes on to the
        // caller.
        FDriver.reset();
        FClosing = false;
        throw;
    }
    FDriver.reset();
    FClosing = false;
}

namespace ado {

// Gathers the whole result as strings through Execute, then loads the row store with one column
// for each field.
void TDriverConnection::ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    std::vector<std::vector<String>> rows;
    Execute(CommandText, Fields, rows);
    Rows.Assign(static_cast<int>(Fields.size()), rows);
}

}  // namespace ado

namespace {

// Runs a driver call; what escapes it as anything but the layer's own errors becomes EADOError.
template <class F>
void DriverCall(F&& call) {
    try {
        call();
    } catch (const Exception&) { throw; } catch (const std::bad_alloc&) {
        throw EADOError(u"メモリが足りないため結果を読み込めません。");
    } catch (const std::exception& e) { throw EADOError(rtl::FromUtf8(e.what())); }
}

}  // namespace

void TADOConnection::Execute(const String& CommandText, std::vector<TFieldDef>& Fields,
                             std::vector<std::vector<String>>& Rows) {
    if (!FDriver) throw EADOError(u"接続が閉じています。");
    DriverCall([&] { FDriver->Execute(CommandText, Fields, Rows); });
}

void TADOConnection::ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    if (!FDriver) throw EADOError(u"接続が閉じています。");
    DriverCall([&] { FDriver->ExecuteRows(CommandText, Fields, Rows); });
}

void TADOConnection::Attach(TADOQuery* query) {
    if (std::find(FDataSets.begin(), FDataSets.end(), query) == FDataSets.end()) FDataSets.push_back(query);
}

// The departing query may have been the last active one, so the idle check runs after its removal.
void TADOConnection::Detach(TADOQuery* query) {
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), query), FDataSets.end());
    DataSetClosed();
}

void TADOConnection::DataSetClosed() {
    if (FKeepConnection || FClosing || !FDriver) return;
    for (TADOQuery* q : FDataSets)
        if (q->Active()) return;
    Close();
}

// ---- TADOQuery ----

// The command lines: any change closes an open query, whose result no longer matches them.
class TADOQuery::TQueryStrings : public TStringList {
public:
    explicit TQueryStrings(TADOQuery* query) : FQuery(query) {}
    void Put(int index, const String& s) override {
        // Closing comes before the change here and in the other overrides.
        FQuery->Close();
        TStringList::Put(index, s);
    }
    void Insert(int index, const String& s) override {
        FQuery->Close();
        TStringList::Insert(index, s);
    }
    void Delete(int index) override {
        FQuery->Close();
        TStringList::Delete(index);
    }
    void Clear() override {
        FQuery->Close();
        TStringList::Clear();
    }

private:
    TADOQuery* FQuery;
};

TADOQuery::TADOQuery(TComponent* AOwner) : TDataSet(AOwner), FSQL(std::make_unique<TQueryStrings>(this)) {}

TADOQuery::~TADOQuery() {
    Close();
    if (FConnection) FConnection->Detach(this);
}

// The old connection is still set during Close, and Detach may then close it if nothing else uses
// it. The new connection is attached but not opened until the query opens.
void TADOQuery::SetConnection(TADOConnection* value) {
    if (value == FConnection) return;
    Close();
    if (FConnection) FConnection->Detach(this);
    FConnection = value;
    if (FConnection) FConnection->Attach(this);
}

void TADOQuery::SetCursorLocation(TCursorLocation value) {
    if (Active()) throw EADOError(u"開いているデータセットでは操作を実行できません。");
    FCursorLocation = value;
}

// Both checks come before Open, so a missing command does not open the connection.
void TADOQuery::InternalOpenRows(std::vector<TFieldDef>& fields, TRowStore& rows) {
    if (!FConnection) throw EADOError(u"接続が指定されていません。");
    const String text = FSQL->Text();
    if (Trim(text).empty()) throw EADOError(u"コマンドテキストが指定されていません。");
    FConnection->Open();
    FConnection->ExecuteRows(text, fields, rows);
}

// Also after a failed open: a connection that was opened only for this query does not stay open
// without it.
void TADOQuery::AfterClose() {
    if (FConnection) FConnection->DataSetClosed();
}
