// The text driver's connection: the folder DBQ names is the database, each file in it a table,
// "schema.ini" beside them read afresh for every query. Files are only ever opened for reading.
#include "ado/TextDriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/SysUtils.h"

namespace ado::text {

const char16_t* const kDriverName = u"Microsoft Text Driver (*.txt; *.csv)";

namespace {

constexpr const char16_t* kSchemaFileName = u"schema.ini";

// A file opened for reading only, closed on every path. Opening never waits: a pipe or a device
// in the folder is refused rather than read.
class TReadOnlyFile {
public:
    enum class TOpen { Ok, Missing, Folder, NotAFile, Failed };

    TOpen Open(const String& path) {
        FFd = ::open(rtl::NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (FFd < 0) {
            FError = errno;
            return FError == ENOENT || FError == ENOTDIR ? TOpen::Missing : TOpen::Failed;
        }
        struct stat st;
        if (fstat(FFd, &st) != 0) {
            FError = errno;
            return TOpen::Failed;
        }
        if (S_ISDIR(st.st_mode)) return TOpen::Folder;
        if (!S_ISREG(st.st_mode)) return TOpen::NotAFile;
        FSize = st.st_size;
        const int flags = fcntl(FFd, F_GETFL);
        if (flags >= 0) fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK);
        return TOpen::Ok;
    }

    // Up to `size` bytes; 0 at the end. Raises EADOError naming the file when reading fails.
    std::size_t Read(char* buffer, std::size_t size, const String& label) {
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            throw EADOError(rtl::Format(u"ファイル '%s' を読み込めません。%s", {label, rtl::SysErrorMessage(errno)}));
        }
    }

    // The same from `offset` on, leaving the position alone: for several threads at once.
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size, const String& label) {
        for (;;) {
            const ssize_t n = ::pread(FFd, buffer, size, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            throw EADOError(rtl::Format(u"ファイル '%s' を読み込めません。%s", {label, rtl::SysErrorMessage(errno)}));
        }
    }

    int Error() const { return FError; }
    // The size the file had when it was opened.
    std::int64_t Size() const { return FSize; }
    ~TReadOnlyFile() {
        if (FFd >= 0) ::close(FFd);
    }

private:
    int FFd = -1;
    int FError = 0;
    std::int64_t FSize = 0;
};

class TTextConnection : public TDriverConnection {
public:
    TTextConnection(String folder, std::int64_t max_table_size)
        : FFolder(std::move(folder)), FMaxTableSize(max_table_size) {}

    void Execute(const String& CommandText, std::vector<TFieldDef>& Fields,
                 std::vector<std::vector<String>>& Rows) override {
        TRowStore store;
        ExecuteRows(CommandText, Fields, store);
        Rows.clear();
        Rows.reserve(static_cast<std::size_t>(store.RowCount()));
        for (int r = 0; r < store.RowCount(); ++r) {
            std::vector<String> row;
            for (int f = 0; f < store.FieldCount(); ++f) row.emplace_back(store.Value(r, f));
            Rows.push_back(std::move(row));
        }
    }

    void ExecuteRows(const String& CommandText, std::vector<TFieldDef>& Fields, TRowStore& Rows) override {
        const String table = ParseSelect(CommandText);
        const String file_name = TableFileName(table);
        const String path = rtl::ResolveNameCase(IncludeTrailingPathDelimiter(FFolder) + file_name);

        TReadOnlyFile file;
        switch (file.Open(path)) {
            case TReadOnlyFile::TOpen::Ok: break;
            case TReadOnlyFile::TOpen::Missing:
                throw EADOError(
                    rtl::Format(u"テーブル '%s' が見つかりません。ファイル '%s' がありません。", {table, path}));
            case TReadOnlyFile::TOpen::Folder:
                throw EADOError(rtl::Format(u"テーブル '%s' を開けません。'%s' はフォルダです。", {table, path}));
            case TReadOnlyFile::TOpen::NotAFile:
                throw EADOError(
                    rtl::Format(u"テーブル '%s' を開けません。'%s' は通常のファイルではありません。", {table, path}));
            case TReadOnlyFile::TOpen::Failed:
                throw EADOError(rtl::Format(u"テーブル '%s' を開けません。ファイル '%s' を読み込めません。%s",
                                            {table, path, rtl::SysErrorMessage(file.Error())}));
        }

        // A file past the bound is refused before a byte of it is read, and so is one that grows
        // past it while it is read.
        auto too_large = [&](std::int64_t size) {
            return EADOError(rtl::Format(
                u"テーブル '%s' を開けません。ファイル '%s' は %s バイトあり、読み込める大きさ (%s バイト) を超えています。",
                {table, path, IntToStr(size), IntToStr(FMaxTableSize)}));
        };
        if (file.Size() > FMaxTableSize) throw too_large(file.Size());

        const TTableSchema schema = ReadSchema(file_name);
        std::vector<TFieldDef> fields;
        TRowStore rows;
        ReadTableAt(
            [&](std::uint64_t at, char* buffer, std::size_t size) {
                const std::size_t n = file.ReadAt(at, buffer, size, path);
                const auto end = static_cast<std::int64_t>(at + n);
                if (end > FMaxTableSize) throw too_large(end);
                return n;
            },
            static_cast<std::uint64_t>(file.Size()), schema, path, fields, rows);
        Fields = std::move(fields);
        Rows = std::move(rows);
    }

private:
    // The section for the file in the folder's schema file; none when there is no schema file.
    TTableSchema ReadSchema(const String& file_name) const {
        const String path = rtl::ResolveNameCase(IncludeTrailingPathDelimiter(FFolder) + kSchemaFileName);
        TReadOnlyFile file;
        switch (file.Open(path)) {
            case TReadOnlyFile::TOpen::Ok: break;
            case TReadOnlyFile::TOpen::Missing: return TTableSchema{};
            case TReadOnlyFile::TOpen::Folder:
            case TReadOnlyFile::TOpen::NotAFile:
                throw EADOError(rtl::Format(u"スキーマファイル '%s' は通常のファイルではないので読めません。", {path}));
            case TReadOnlyFile::TOpen::Failed:
                throw EADOError(rtl::Format(u"スキーマファイル '%s' を読み込めません。%s",
                                            {path, rtl::SysErrorMessage(file.Error())}));
        }
        std::string bytes;
        char buffer[65536];
        while (std::size_t n = file.Read(buffer, sizeof buffer, path)) bytes.append(buffer, n);
        return ParseSchema(DecodeSchemaBytes(bytes), file_name, path);
    }

    String FFolder;
    std::int64_t FMaxTableSize;
};

}  // namespace

std::unique_ptr<TDriverConnection> Connect(const TConnectionParams& Params, TConnectMode) {
    const std::optional<String> dbq = Params.Find(u"DBQ");
    if (!dbq || Trim(*dbq).empty()) throw EADOError(u"接続文字列にデータのフォルダ (DBQ) が指定されていません。");
    const String& folder = *dbq;
    if (!DirectoryExists(folder)) {
        if (FileExists(folder))
            throw EADOError(rtl::Format(u"データのフォルダ '%s' はフォルダではありません。", {folder}));
        throw EADOError(rtl::Format(u"データのフォルダ '%s' が見つかりません。", {folder}));
    }
    std::int64_t max_table_size = kDefaultMaxTableSize;
    if (const std::optional<String> max = Params.Find(u"MaxTableSize")) {
        const String digits = Trim(*max);
        long long n = 0;
        bool ok = !digits.empty() && digits.size() <= 18;
        for (char16_t c : digits) {
            if (c < u'0' || c > u'9') ok = false;
            else n = n * 10 + (c - u'0');
        }
        if (!ok || n <= 0)
            throw EADOError(
                rtl::Format(u"接続文字列の MaxTableSize の値 '%s' は 1 以上のバイト数でなければなりません。", {*max}));
        max_table_size = n;
    }
    return std::make_unique<TTextConnection>(folder, max_table_size);
}

}  // namespace ado::text
