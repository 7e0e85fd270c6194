// Objects with owners, streams, and string lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/System.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// A component with an owner: the owner frees what it owns when it is freed itself, unless the
// component was freed before (it then leaves its owner's list).
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    const String& Name() const { return name_; }
    void SetName(const String& name) { name_ = name; }

protected:
    // Frees the owned components, the last created first. Derived classes whose members the
    // owned components refer to call it at the start of their own destructor.
    void DestroyComponents();

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    String name_;
};

// What the streams raise.
class EStreamError : public Exception {
    using Exception::Exception;
};
// A file that cannot be created: "ファイル "<full path>" を作成できません。<system's reason>"; a
// relative name is shown as the full path it stands for.
class EFCreateError : public EStreamError {
public:
    EFCreateError(const String& file_name, int error_number);
    using EStreamError::EStreamError;
};
// A file that cannot be opened: "ファイル "<full path>" を開けません。<system's reason>".
class EFOpenError : public EStreamError {
public:
    EFOpenError(const String& file_name, int error_number);
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Reads or writes exactly `count` bytes, or raises EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
};

// A stream over an open file descriptor (a handle), which it reads, writes and seeks; reads and
// writes give 0 on an error. It does not close the handle: whoever opened it does.
class THandleStream : public TStream {
public:
    explicit THandleStream(int AHandle) : FHandle(AHandle) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

// Open modes of TFileStream: one access mode and one sharing mode, or'ed.
constexpr std::uint16_t fmCreate = 0xFF00;  // create anew, or cut an existing file to 0
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;  // shared with nobody: exclusive lock
constexpr std::uint16_t fmShareDenyWrite = 0x0020;  // other readers only: shared lock
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A file as a stream. Sharing modes take an advisory lock (flock) that other users of the layer
// respect: exclusive for fmShareExclusive and fmShareDenyRead, shared for fmShareDenyWrite.
// A file that cannot be created raises EFCreateError, one that cannot be opened EFOpenError,
// both with the full path and the system's reason. With fmCreate an existing file is cut to zero
// only once the lock is held, so a file in use elsewhere is left as it was.
class TFileStream : public THandleStream {
public:
    TFileStream(const String& file_name, std::uint16_t mode);
    ~TFileStream() override;

    const String& FileName() const { return file_name_; }

private:
    String file_name_;
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    void Clear() {
        data_.clear();
        pos_ = 0;
    }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t pos_ = 0;
};

// The encodings a string list reads and writes.
enum class TEncoding {
    Default,           // the system's ANSI code page, no byte-order mark
    UTF8,              // with its byte-order mark
    Unicode,           // UTF-16 little-endian with its byte-order mark
    BigEndianUnicode,  // UTF-16 big-endian with its byte-order mark
};

// A string-list index outside the list: "リストのインデックスが範囲外です (<index>)".
class EStringListError : public Exception {
public:
    explicit EStringListError(long long index);
    using Exception::Exception;
};

class TStrings : public TObject {
public:
    virtual int Count() const = 0;
    virtual String Get(int index) const = 0;
    virtual void Put(int index, const String& s) = 0;
    virtual void Insert(int index, const String& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    virtual int Add(const String& s);
    String operator[](int index) const { return Get(index); }
    int IndexOf(const String& s) const;  // ASCII case ignored; -1 if absent

    // Every line followed by CR LF.
    String Text() const;
    // Splits into lines: CR LF, a lone CR and a lone LF each end a line; a final line break
    // does not start another line.
    void SetText(std::u16string_view text);

    // Without a named encoding: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that
    // encoding (the mark is skipped and remembered in Encoding()); otherwise the ANSI code page.
    void LoadFromFile(const String& file_name);
    void LoadFromStream(TStream& stream);
    // In Encoding() (the one the last load found, with its mark), or in the ANSI code page
    // without a mark; the file is created anew.
    void SaveToFile(const String& file_name) const;
    void SaveToStream(TStream& stream) const;

    TEncoding Encoding() const { return encoding_; }
    void SetEncoding(TEncoding e) { encoding_ = e; }

    // Byte forms of the rule, shared with readers that want the same decoding.
    static String DecodeBytes(std::string_view bytes, TEncoding* found = nullptr);
    static std::string EncodeBytes(std::u16string_view text, TEncoding encoding);

protected:
    // Replaces every line by those of `text`, split as SetText says (SetText and the loads end
    // here). By default the list is cleared and the lines are added one by one; a list that
    // holds a whole text (a memo) takes the text itself in one step.
    virtual void SetTextStr(std::u16string_view text);

private:
    TEncoding encoding_ = TEncoding::Default;
};

class TStringList : public TStrings {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    String Get(int index) const override;
    void Put(int index, const String& s) override;
    void Insert(int index, const String& s) override;
    void Delete(int index) override;
    void Clear() override { items_.clear(); }

private:
    void Check(int index, bool allow_end = false) const;
    std::vector<String> items_;
};
