// Connections to data through drivers found by name, and queries that read a command's whole
// result into memory (a client-side cursor). No Qt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "db/DB.h"

// A failure of a connection, a driver or a command; Message is the text the error box shows.
class EADOError : public EDatabaseError {
    using EDatabaseError::EDatabaseError;
};

// What the connection may do with the data, and what it leaves to others.
enum class TConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone
};

// Where the result of a query is kept. Every driver here hands over its whole result, so both
// keep all rows in memory and the row count is exact; the property is kept for what callers set.
enum class TCursorLocation { clUseServer, clUseClient };

namespace ado {

// A connection string split into its attributes by the ODBC rules: "KEY=value" pairs separated
// by ";", keys compared without regard to ASCII case, a value in braces may hold ";" and "=" (a
// doubled "}}" inside stands for one "}"), empty attributes are skipped, and of a key given twice
// the first one counts.
class TConnectionParams {
public:
    // Raises EADOError for a malformed string: an attribute without "=" or without a key, a
    // brace that is not closed, or text after a closing brace.
    static TConnectionParams Parse(std::u16string_view text);

    // The value of `key`; nullopt when the string does not give it.
    std::optional<String> Find(std::u16string_view key) const;
    // The value of `key`; "" when the string does not give it.
    String Value(std::u16string_view key) const { return Find(key).value_or(String()); }
    // The attributes in the order given, braces removed.
    const std::vector<std::pair<String, String>>& Items() const { return FItems; }
    // Sets `key` (replacing the value it had); used to add what a login dialog answered.
    void Set(const String& key, const String& value);

private:
    std::vector<std::pair<String, String>> FItems;
};

// The driver's side of one open connection.
class TDriverConnection {
public:
    virtual ~TDriverConnection() = default;
    // Runs a command and hands over its whole result: the fields and every row, each row one
    // value a field. Raises EADOError with the driver's message when the command fails.
    virtual void Execute(const String& CommandText, std::vector<TFieldDef>& Fields,
                         std::vector<std::vector<String>>& Rows) = 0;
    // The same into compact rows (one value a field of Fields); a driver with large results
    // fills them directly. The default runs Execute and packs its rows.
    virtual void ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows);
};

// Opens a connection for the attributes of a connection string (DRIVER among them) in the given
// mode, or raises EADOError with the reason.
using TDriverFactory =
    std::function<std::unique_ptr<TDriverConnection>(const TConnectionParams& Params, TConnectMode Mode)>;

// Registers a driver under its name (compared without regard to ASCII case), replacing one of the
// same name. The registry starts with the drivers built into the layer.
void RegisterDriver(const String& Name, TDriverFactory Factory);
// Removes a driver; false when none has that name.
bool UnregisterDriver(const String& Name);
bool IsDriverRegistered(std::u16string_view Name);
// The registered names, in the order of registration.
std::vector<String> RegisteredDrivers();

// The login dialog that a connection with LoginPrompt on shows before it connects: it gets the
// user name the connection string gives and may change both; false means the user cancelled.
// There is none unless one is set; an empty function removes it.
using TLoginDialog = std::function<bool(const String& ConnectionName, String& UserName, String& Password)>;
void SetLoginDialog(TLoginDialog Dialog);

}  // namespace ado

class TADOQuery;

// A connection to data through the driver that the connection string names with DRIVER. The
// driver registry decides what exists; a driver that is not registered fails the connect with
// an error that names it, and the connection stays closed.
// Defaults: Mode cmUnknown, KeepConnection on, LoginPrompt on, closed.
class TADOConnection : public TComponent {
public:
    explicit TADOConnection(TComponent* AOwner);
    ~TADOConnection() override;

    // The text is kept as set and parsed when the connection opens. Raises EADOError while the
    // connection is open.
    const String& ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const String& value);

    // Raises EADOError while the connection is open.
    TConnectMode Mode() const { return FMode; }
    void SetMode(TConnectMode value);

    // Off: the connection closes by itself when the last of its open data sets closes.
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);

    // On: the login dialog (ado::SetLoginDialog), where one is set, is asked for the user name
    // and password before each connect; off: it is never asked.
    bool LoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool value) { FLoginPrompt = value; }

    // Opening parses the connection string, finds its driver and connects; any failure raises
    // EADOError and leaves the connection closed. Closing first closes every data set that uses
    // the connection. Opening an open connection or closing a closed one does nothing.
    bool Connected() const { return FDriver != nullptr; }
    void SetConnected(bool value) { value ? Open() : Close(); }
    void Open();
    void Close();

    // The queries bound to this connection, in the order they were bound.
    int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
    TADOQuery* DataSets(int index) const { return FDataSets.at(static_cast<std::size_t>(index)); }

    // Runs a command on the open connection and hands over its whole result.
    void Execute(const String& CommandText, std::vector<TFieldDef>& Fields, std::vector<std::vector<String>>& Rows);
    void ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows);

private:
    friend class TADOQuery;
    void Attach(TADOQuery* query);
    void Detach(TADOQuery* query);
    void DataSetClosed();

    String FConnectionString;
    TConnectMode FMode = TConnectMode::cmUnknown;
    bool FKeepConnection = true;
    bool FLoginPrompt = true;
    bool FClosing = false;
    std::unique_ptr<ado::TDriverConnection> FDriver;
    std::vector<TADOQuery*> FDataSets;
};

// A query: the command text in SQL, run on Connection when the query opens, the whole result
// kept in memory. Changing SQL closes an open query. Opening connects a closed connection first.
class TADOQuery : public TDataSet {
public:
    explicit TADOQuery(TComponent* AOwner);
    ~TADOQuery() override;

    // Binding another connection closes an open query first.
    TADOConnection* Connection() const { return FConnection; }
    void SetConnection(TADOConnection* value);

    // The command text, one or more lines.
    TStrings* SQL() { return FSQL.get(); }
    const TStrings* SQL() const { return FSQL.get(); }

    TCursorLocation CursorLocation() const { return FCursorLocation; }
    void SetCursorLocation(TCursorLocation value);

protected:
    // Raises EADOError when no connection is bound or the command text is empty.
    void InternalOpenRows(std::vector<TFieldDef>& fields, TRowStore& rows) override;
    void AfterClose() override;

private:
    friend class TADOConnection;
    class TQueryStrings;
    TADOConnection* FConnection = nullptr;
    std::unique_ptr<TStringList> FSQL;
    TCursorLocation FCursorLocation = TCursorLocation::clUseClient;
};
