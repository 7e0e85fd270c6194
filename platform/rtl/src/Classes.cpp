/*
 * Implements component ownership, byte streams over file handles and memory, and string lists that
 * load and save through those streams. Loading collects a stream's bytes, decodes them by their
 * byte order mark and splits the text into lines; saving joins the lines, encodes them and writes
 * the result. The encoding found on loading is kept in the list, so a later save writes the same
 * form. Streams report a short or failed transfer by their return value, and ReadBuffer and
 * WriteBuffer turn a lack of progress into exceptions.
 */
#include "rtl/Classes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Children go first, while this component is still in its owner's list.
    DestroyComponents();
    if (owner_) {
        auto& v = owner_->components_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

// Deletes the owned components, last added first, so each must have been allocated with new. A
// child is taken off the list and loses its owner before the delete; otherwise its destructor
// would search and change this same list. The list is tested afresh on each round, so a destructor
// may itself remove siblings.
void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
}

// ---- The streams' and string lists' errors ----

EFCreateError::EFCreateError(const String& file_name, int error_number)
    : EStreamError(rtl::Format(u"ファイル \"%s\" を作成できません。%s",
                               {ExpandFileName(file_name), rtl::SysErrorMessage(error_number)})) {}

EFOpenError::EFOpenError(const String& file_name, int error_number)
    : EStreamError(rtl::Format(u"ファイル \"%s\" を開けません。%s",
                               {ExpandFileName(file_name), rtl::SysErrorMessage(error_number)})) {}

EStringListError::EStringListError(long long index)
    : Exception(rtl::Format(u"リストのインデックスが範囲外です (%s)", {IntToStr(index)})) {}

// ---- TStream ----

std::int64_t TStream::Size() {
    // The size is found by seeking to the end, so the position is noted first and put back
    // afterwards.
    std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

// Repeats Read until `count` bytes have arrived, since one Read may return fewer. With 10 bytes
// wanted and 6 left, the first Read gives 6, the next gives 0 and EReadError is thrown; those 6
// bytes are already in the buffer and the position has moved.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        std::int64_t n = Read(p, count);
        if (n <= 0) throw EReadError(u"ストリームの読み込みエラーです。");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        std::int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError(u"ストリームの書き込みエラーです。");
        p += n;
        count -= n;
    }
}

// ---- TFileStream ----

TFileStream::TFileStream(const String& file_name, std::uint16_t mode) : THandleStream(-1), file_name_(file_name) {
    // The high byte of `mode` selects creation, bits 4 to 7 the sharing and the lowest two bits
    // the access.
    const bool create = (mode & 0xFF00) == fmCreate;
    const std::uint16_t share = mode & 0x00F0;
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT;
    } else {
        switch (mode & 0x3) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
    }
    // A new file gets exactly the name given; only opening an existing one may fall back to a name
    // in another letter case.
    const String real = create ? file_name : rtl::ResolveNameCase(file_name);
    const std::string native = rtl::NativePath(real);
    FHandle = ::open(native.c_str(), flags, 0666);
    // Saved at once, because the later calls may overwrite errno.
    int err = errno;
    if (FHandle >= 0) {
        struct stat st;
        // Opening a folder read-only succeeds on Linux, so it has to be turned away here.
        if (fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            err = EISDIR;
        }
    }
    if (FHandle >= 0 && share != fmShareCompat && share != fmShareDenyNone) {
        // Deny-write takes a shared lock, so several such openers coexist; the stricter modes take
        // an exclusive one. flock is advisory and holds back only those who also use it. LOCK_NB
        // makes a conflict fail at once instead of waiting.
        const int lock = share == fmShareDenyWrite ? LOCK_SH : LOCK_EX;
        if (flock(FHandle, lock | LOCK_NB) != 0) {
            err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(FHandle);
            FHandle = -1;
        }
    }
    // The file is emptied only after the lock is held. With O_TRUNC in the open flags, a create
    // refused by the lock would already have wiped the contents.
    if (FHandle >= 0 && create && ftruncate(FHandle, 0) != 0) {
        err = errno;
        ::close(FHandle);
        FHandle = -1;
    }
    // A constructor that throws does not run its own destructor, so each failing branch above has
    // closed the handle already.
    if (FHandle < 0) {
        if (create) throw EFCreateError(file_name, err);
        throw EFOpenError(file_name, err);
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// ---- THandleStream ----

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
    // A read interrupted by a signal is retried. Other errors come back as 0, the same as the end
    // of the file.
    for (;;) {
        ssize_t n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
    for (;;) {
        ssize_t n = ::write(FHandle, buffer, static_cast<std::size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, offset, whence);
    return r < 0 ? -1 : r;
}

// ---- TMemoryStream ----

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    // Seek may leave the position past the end, which makes the remainder negative. With size 10,
    // position 12 and count 4, min gives -2 and max lifts it to 0.
    std::int64_t n =
        std::max<std::int64_t>(0, std::min<std::int64_t>(count, static_cast<std::int64_t>(data_.size()) - pos_));
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end fills the gap with zeros: size 4, position 6 and count 3 give size 9,
    // with bytes 4 and 5 zero.
    if (pos_ + count > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? pos_
                                                           : static_cast<std::int64_t>(data_.size());
    // Positions before the start become 0; there is no upper limit.
    pos_ = std::max<std::int64_t>(0, base + offset);
    return pos_;
}

// ---- TStrings ----

int TStrings::Add(const String& s) {
    int i = Count();
    Insert(i, s);
    return i;
}

int TStrings::IndexOf(const String& s) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(Get(i), s)) return i;
    return -1;
}

// Every line gets a CR LF, the last one too, so "a" and "b" give "a\r\nb\r\n" and an empty list
// gives "".
String TStrings::Text() const {
    String out;
    for (int i = 0; i < Count(); ++i) {
        out += Get(i);
        out += u"\r\n";
    }
    return out;
}

void TStrings::SetText(std::u16string_view text) { SetTextStr(text); }

// CR LF, a lone CR and a lone LF each end a line, so "a\r\n\nb" gives "a", "" and "b". A final
// line end adds no empty line. Clear runs before `text` is read, so `text` must not refer to the
// list's own storage.
void TStrings::SetTextStr(std::u16string_view text) {
    Clear();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && text[j] != u'\r' && text[j] != u'\n') ++j;
        Add(String(text.substr(i, j - i)));
        if (j < n) j += (text[j] == u'\r' && j + 1 < n && text[j + 1] == u'\n') ? 2 : 1;
        i = j;
    }
}

// The byte order mark decides the encoding and is left out of the text. Without one the bytes go
// through DecodeAnsi and count as Default. `found` may be null.
String TStrings::DecodeBytes(std::string_view b, TEncoding* found) {
    auto starts = [&](std::string_view bom) { return b.substr(0, bom.size()) == bom; };
    TEncoding e = TEncoding::Default;
    String text;
    if (starts("\xEF\xBB\xBF")) {
        e = TEncoding::UTF8;
        text = rtl::FromUtf8(b.substr(3));
    } else if (starts("\xFF\xFE")) {
        e = TEncoding::Unicode;
        text = rtl::DecodeText(b.substr(2), rtl::CP_UTF16LE);
    } else if (starts("\xFE\xFF")) {
        e = TEncoding::BigEndianUnicode;
        text = rtl::DecodeText(b.substr(2), rtl::CP_UTF16BE);
    } else {
        text = rtl::DecodeAnsi(b);
    }
    if (found) *found = e;
    return text;
}

// The mark is written even for empty text, so an empty list saved as UTF8 takes 3 bytes.
std::string TStrings::EncodeBytes(std::u16string_view text, TEncoding encoding) {
    switch (encoding) {
        case TEncoding::UTF8: return "\xEF\xBB\xBF" + rtl::ToUtf8(text);
        case TEncoding::Unicode: return "\xFF\xFE" + rtl::EncodeText(text, rtl::CP_UTF16LE);
        case TEncoding::BigEndianUnicode: return "\xFE\xFF" + rtl::EncodeText(text, rtl::CP_UTF16BE);
        case TEncoding::Default: break;
    }
    return rtl::EncodeAnsi(text);
}

void TStrings::LoadFromStream(TStream& stream) {
    std::string bytes;
    char buf[65536];
    // All bytes are gathered before decoding, because a character may straddle two 64 KB blocks.
    for (;;) {
        std::int64_t n = stream.Read(buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    TEncoding e;
    String text = DecodeBytes(bytes, &e);
    SetText(text);
    encoding_ = e;
}

void TStrings::LoadFromFile(const String& file_name) {
    TFileStream f(file_name, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStrings::SaveToStream(TStream& stream) const {
    std::string bytes = EncodeBytes(Text(), encoding_);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TStrings::SaveToFile(const String& file_name) const {
    TFileStream f(file_name, fmCreate);
    SaveToStream(f);
}

// ---- TStringList ----

void TStringList::Check(int index, bool allow_end) const {
    // With 3 items, 0 to 2 pass; 3 passes only with allow_end, which Insert uses so that Add can
    // append.
    if (index < 0 || index > Count() || (index == Count() && !allow_end)) throw EStringListError(index);
}

String TStringList::Get(int index) const {
    Check(index);
    return items_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const String& s) {
    Check(index);
    items_[static_cast<std::size_t>(index)] = s;
}

void TStringList::Insert(int index, const String& s) {
    Check(index, true);
    items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
}
