// Decoding the text driver's files: code page 932 and UTF-8 / UTF-16 by our own tables and
// loops (the register is large and read whole), every other code page through iconv. A byte
// that is not valid becomes U+FFFD and decoding goes on with the next byte.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"
#include "TextEncoding.h"

namespace ado::text {

namespace {

// Stands for one undecodable byte at a time in the CP932, UTF-8 and iconv paths, so the bytes
// after a bad one still get their own chance to decode.
constexpr char16_t kReplacement = u'\uFFFD';

// Code page 932 as iconv's CP932 decodes it, taken once into tables: what each single byte is,
// and the character of every lead and trail byte pair (0 where the pair is not valid). The five
// single bytes that iconv rejects and the code page holds (0x80, 0xA0, 0xFD..0xFF) are added.
struct TCp932Tables {
    // kInvalid has to stay the zero value: `kind` starts zeroed, and a byte that Cp932() does not
    // classify keeps it.
    enum : std::uint8_t { kInvalid, kSingle, kLead };
    std::array<std::uint8_t, 256> kind{};
    std::array<char16_t, 256> single{};
    // Indexed by lead << 8 | trail, so the pair 0x82 0xA0 sits at 0x82A0 and holds U+3042. Each
    // entry is one UTF-16 unit, and 0 can mark an invalid pair because no pair stands for U+0000.
    std::vector<char16_t> pairs = std::vector<char16_t>(65536, 0);
};

// One conversion of `in` to UTF-16LE; true with the characters when iconv took all of it.
bool IconvWhole(iconv_t cd, const char* in, std::size_t n, std::u16string& out, int* error) {
    // Returns the descriptor to its initial state, so a sequence that failed in the previous call
    // cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* ip = const_cast<char*>(in);
    std::size_t ileft = n;
    char* op = buffer;
    std::size_t oleft = sizeof buffer;
    std::size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
    *error = r == static_cast<std::size_t>(-1) ? errno : 0;
    // Filled even when the conversion failed, so callers must look at the result before they use
    // `out`.
    out.assign(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(op - buffer) / 2);
    return r != static_cast<std::size_t>(-1) && ileft == 0;
}

// The characters of every pair `lead` makes with a trail byte (0x40..0xFF) into row[lead << 8 |
// trail], 0 where the pair is not valid: the row's pairs converted in one stream, a pair iconv
// rejects skipped; where the stream does not give one character a pair, pair by pair instead.
void LeadRow(iconv_t cd, int lead, char16_t* pairs) {
    // Trail bytes below 0x40 are not tried, so their entries stay 0: a lead byte before a line
    // feed can never swallow it.
    constexpr int kTrails = 256 - 0x40;
    char in[2 * kTrails];
    for (int i = 0; i < kTrails; ++i) {
        in[2 * i] = static_cast<char>(lead);
        in[2 * i + 1] = static_cast<char>(0x40 + i);
    }
    char16_t out[kTrails];
    char16_t* row = pairs + (static_cast<std::size_t>(lead) << 8 | 0x40);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    int at = 0;  // pairs taken
    // Each pass converts the rest of the row until iconv stops at a bad pair. If the first is
    // trail 0x7F, 126 bytes are taken and 63 characters made; entries 0 to 62 are stored, entry 63
    // becomes 0 and the next pass starts at trail 0x80.
    while (at < kTrails) {
        char* ip = in + 2 * at;
        std::size_t ileft = static_cast<std::size_t>(2 * (kTrails - at));
        char* op = reinterpret_cast<char*>(out);
        std::size_t oleft = sizeof out;
        const std::size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
        const int error = r == static_cast<std::size_t>(-1) ? errno : 0;
        const std::size_t taken = static_cast<std::size_t>(ip - (in + 2 * at));
        const std::size_t made = static_cast<std::size_t>(op - reinterpret_cast<char*>(out)) / 2;
        // Characters can be matched to pairs by position only while each two bytes taken gave
        // exactly one unit. Leaving here stores nothing from this pass, so the loop below resumes
        // at the same `at`.
        if (taken % 2 != 0 || made != taken / 2 || (error != 0 && error != EILSEQ)) break;  // pair by pair
        for (std::size_t i = 0; i < made; ++i) row[at + static_cast<int>(i)] = out[i];
        at += static_cast<int>(made);
        if (error == 0) return;
        row[at++] = 0;  // rejected
        // After a rejected sequence the descriptor's state is not to be relied on, so it is reset
        // before the next pair.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Reached with the row full when the last pair was a rejected one; otherwise the stream was
    // abandoned and the remaining trails are converted singly.
    if (at >= kTrails) return;
    std::u16string one;
    int error = 0;
    for (int trail = 0x40 + at; trail < 256; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        row[trail - 0x40] = IconvWhole(cd, pair, 2, one, &error) && one.size() == 1 ? one[0] : 0;
    }
}

// The tables are built on the first call; the language makes other threads wait for that one
// initialisation. They are never freed or changed afterwards, so decoders on several threads can
// share them without a lock. If building throws, the next call tries again.
const TCp932Tables& Cp932() {
    static const TCp932Tables* tables = [] {
        auto* t = new TCp932Tables;
        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw EADOError(u"文字コード 932 (CP932) をこのシステムでは変換できません。");
        std::u16string out;
        int error = 0;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            // iconv's answer to a lone byte classifies it: one character means a single byte,
            // EINVAL (input ends inside a sequence) means a lead byte, as for 0x81. Any other byte
            // is valid only if Cp932ExtraChar gives it a character.
            if (IconvWhole(cd, &byte, 1, out, &error) && out.size() == 1) {
                t->kind[b] = TCp932Tables::kSingle;
                t->single[b] = out[0];
            } else if (error == EINVAL) {
                t->kind[b] = TCp932Tables::kLead;
            } else if (const char16_t extra = rtl::Cp932ExtraChar(static_cast<unsigned char>(b))) {
                t->kind[b] = TCp932Tables::kSingle;
                t->single[b] = extra;
            }
        }
        // Runs after the loop above because it needs the finished `kind` table to know which rows
        // to fill; the rows of other bytes stay 0.
        for (int lead = 0; lead < 256; ++lead)
            if (t->kind[lead] == TCp932Tables::kLead) LeadRow(cd, lead, t->pairs.data());
        iconv_close(cd);
        return t;
    }();
    return *tables;
}

}  // namespace

// The state behind one decoder. `kind` is set by the constructor and selects the loop; `cp932` is
// set only for Cp932, and `cd` is open only for Iconv. `pending` links one piece to the next, so a
// decoder serves one stream, with its pieces in order.
struct TTextDecoder::TImpl {
    enum class TKind { Cp932, Utf8, Utf16LE, Utf16BE, Iconv } kind;
    std::string pending;  // the start of a sequence cut at the end of the last piece
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    const TCp932Tables* cp932 = nullptr;

    // Makes room for one unit per input byte, which is the most this code page can give, writes
    // through a raw pointer and trims the rest at the end. Nothing may resize `out` inside the
    // loop, or `o` would dangle.
    void DecodeCp932(const unsigned char* p, std::size_t n, bool final, std::u16string& out) {
        const TCp932Tables& t = *cp932;
        std::size_t i = 0;
        const std::size_t base = out.size();
        out.resize(base + n);
        char16_t* o = out.data() + base;
        while (i < n) {
            const unsigned char b = p[i];
            if (b < 0x80) {  // the common case: plain ASCII
                *o++ = b;
                ++i;
                continue;
            }
            const std::uint8_t kind = t.kind[b];
            if (kind == TCp932Tables::kSingle) {
                *o++ = t.single[b];
                ++i;
            } else if (kind == TCp932Tables::kLead) {
                // The lead byte is the last of the piece. With more to come it is kept and read
                // again in front of the next piece; at the end of the input it can have no trail
                // byte and is replaced.
                if (i + 1 >= n) {
                    if (final) {
                        *o++ = kReplacement;
                        ++i;
                    } else {
                        pending.assign(1, static_cast<char>(b));
                        i = n;
                    }
                    continue;
                }
                const char16_t c = t.pairs[static_cast<std::size_t>(b) << 8 | p[i + 1]];
                if (c) {
                    *o++ = c;
                    i += 2;
                } else {
                    *o++ = kReplacement;  // the next byte is read again on its own
                    ++i;
                }
            } else {
                *o++ = kReplacement;
                ++i;
            }
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
    }

    // No sequence gives more units than it has bytes (four bytes make two), so `n` extra units are
    // enough. A bad sequence costs only its first byte: E3 81 41 gives U+FFFD for E3, U+FFFD for
    // the stray 81, then "A".
    void DecodeUtf8(const unsigned char* p, std::size_t n, bool final, std::u16string& out) {
        const std::size_t base = out.size();
        out.resize(base + n);
        char16_t* o = out.data() + base;
        std::size_t i = 0;
        while (i < n) {
            const unsigned char b = p[i];
            if (b < 0x80) {
                *o++ = b;
                ++i;
                continue;
            }
            // `min` is the smallest character that needs this many bytes. It catches overlong
            // forms: E0 80 AF works out to 0x2F, below 0x800, and is rejected.
            int length = 0;
            char32_t c = 0;
            char32_t min = 0;
            if (b >= 0xC2 && b <= 0xDF) {
                length = 2, c = b & 0x1F, min = 0x80;
            } else if (b >= 0xE0 && b <= 0xEF) {
                length = 3, c = b & 0x0F, min = 0x800;
            } else if (b >= 0xF0 && b <= 0xF4) {
                length = 4, c = b & 0x07, min = 0x10000;
            } else {
                *o++ = kReplacement;
                ++i;
                continue;
            }
            // Every continuation byte there is so far must be one.
            std::size_t have = 1;
            bool valid = true;
            while (have < static_cast<std::size_t>(length) && i + have < n) {
                const unsigned char cb = p[i + have];
                if ((cb & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                c = c << 6 | (cb & 0x3F);
                ++have;
            }
            // The bytes so far fit but the input ran out. `n - i` is then at most three bytes,
            // which Decode puts before the next piece; at the end of the input the sequence counts
            // as invalid.
            if (valid && have < static_cast<std::size_t>(length)) {
                if (!final) {  // cut at the end of the piece: wait for the rest
                    pending.assign(reinterpret_cast<const char*>(p + i), n - i);
                    break;
                }
                valid = false;
            }
            if (!valid || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                *o++ = kReplacement;
                ++i;
                continue;
            }
            // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
                *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            } else {
                *o++ = static_cast<char16_t>(c);
            }
            i += static_cast<std::size_t>(length);
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
    }

    // Units are copied as they stand, surrogates included, so a surrogate pair split between two
    // pieces meets again in `out`. An odd last byte is held for the next piece, or becomes one
    // U+FFFD at the end of the input.
    void DecodeUtf16(const unsigned char* p, std::size_t n, bool final, bool big_endian, std::u16string& out) {
        const std::size_t units = n / 2;
        const std::size_t base = out.size();
        out.resize(base + units);
        char16_t* o = out.data() + base;
        for (std::size_t i = 0; i < units; ++i) {
            const unsigned a = p[2 * i], b = p[2 * i + 1];
            o[i] = static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
        }
        if (n % 2) {
            if (final) out.push_back(kReplacement);
            else pending.assign(1, static_cast<char>(p[n - 1]));
        }
    }

    // iconv moves `ip` and `ileft` past what it converted, so each turn appends the output so far
    // and then acts on why it stopped. E2BIG only means `buffer` is full, and the loop goes on
    // from the same place.
    void DecodeIconv(const char* in, std::size_t n, bool final, std::u16string& out) {
        char* ip = const_cast<char*>(in);
        std::size_t ileft = n;
        char buffer[16384];
        while (ileft > 0) {
            char* op = buffer;
            std::size_t oleft = sizeof buffer;
            const std::size_t r = iconv(cd, &ip, &ileft, &op, &oleft);
            // Saved at once, since the append below may allocate and change errno.
            const int error = errno;
            out.append(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(op - buffer) / 2);
            if (r != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) continue;
            if (error == EINVAL && !final) {  // cut at the end of the piece
                pending.assign(ip, ileft);
                return;
            }
            // Reached for an invalid sequence, or for one cut off at the end of the input. One
            // byte is replaced and skipped, and the reset lets the conversion start anew at the
            // next.
            out.push_back(kReplacement);
            ++ip;
            --ileft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        // A call without input makes iconv write out anything it still holds and return to its
        // initial state. It belongs only after the last piece, as it would break a state that
        // carries over between pieces.
        if (final) {
            char* op = buffer;
            std::size_t oleft = sizeof buffer;
            iconv(cd, nullptr, nullptr, &op, &oleft);
            out.append(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(op - buffer) / 2);
        }
    }
};

// The built-in kinds return early and leave `cd` at -1. If opening the converter fails, the
// destructor does not run, but there is no descriptor to close and FImpl frees itself.
TTextDecoder::TTextDecoder(int CodePage) : FImpl(std::make_unique<TImpl>()) {
    using K = TImpl::TKind;
    switch (CodePage) {
        case 932: FImpl->kind = K::Cp932, FImpl->cp932 = &Cp932(); return;
        case rtl::CP_UTF8: FImpl->kind = K::Utf8; return;
        case rtl::CP_UTF16LE: FImpl->kind = K::Utf16LE; return;
        case rtl::CP_UTF16BE: FImpl->kind = K::Utf16BE; return;
        default: break;
    }
    FImpl->kind = K::Iconv;
    const std::string name = rtl::IconvCharsetName(CodePage);
    FImpl->cd = iconv_open("UTF-16LE", name.c_str());
    if (FImpl->cd == reinterpret_cast<iconv_t>(-1))
        throw EADOError(rtl::Format(u"文字コード %s をこのシステムでは変換できません。", {IntToStr(CodePage)}));
}

TTextDecoder::~TTextDecoder() {
    if (FImpl->cd != reinterpret_cast<iconv_t>(-1)) iconv_close(FImpl->cd);
}

// Puts the bytes held from the last piece in front of the new ones, so the loops always start at
// the beginning of a sequence. A last call with no bytes but `Final` set still matters: it turns a
// held partial sequence into U+FFFD.
void TTextDecoder::Decode(std::string_view Bytes, bool Final, std::u16string& Out) {
    TImpl& d = *FImpl;
    // Declared outside the block because `Bytes` may point into it until decoding is done.
    std::string joined;
    if (!d.pending.empty()) {
        joined = std::move(d.pending);
        d.pending.clear();
        joined.append(Bytes);
        Bytes = joined;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(Bytes.data());
    switch (d.kind) {
        case TImpl::TKind::Cp932: d.DecodeCp932(p, Bytes.size(), Final, Out); break;
        case TImpl::TKind::Utf8: d.DecodeUtf8(p, Bytes.size(), Final, Out); break;
        case TImpl::TKind::Utf16LE: d.DecodeUtf16(p, Bytes.size(), Final, false, Out); break;
        case TImpl::TKind::Utf16BE: d.DecodeUtf16(p, Bytes.size(), Final, true, Out); break;
        case TImpl::TKind::Iconv: d.DecodeIconv(Bytes.data(), Bytes.size(), Final, Out); break;
    }
}

namespace detail {

namespace {
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

// Returns the code page to decode with and the number of leading mark bytes to leave out; the
// decoder itself would turn a mark into U+FEFF at the start of the text. `first` must hold the
// file's first three bytes, if it has that many, for a UTF-8 mark to be seen.
std::pair<int, std::size_t> TableCodePage(std::string_view first, const TTableSchema& Schema) {
    int code_page = Schema.CodePage;
    std::size_t skip = 0;
    // With no code page in the schema the mark decides. A code page that is given stands, except
    // that UTF-16LE gives way to a big-endian mark: FE FF then yields UTF-16BE and a skip of 2.
    if (code_page == 0) {
        code_page = 932;
        if (StartsWith(first, "\xEF\xBB\xBF")) code_page = rtl::CP_UTF8;
        else if (StartsWith(first, "\xFF\xFE")) code_page = rtl::CP_UTF16LE;
        else if (StartsWith(first, "\xFE\xFF")) code_page = rtl::CP_UTF16BE;
    } else if (code_page == rtl::CP_UTF16LE && StartsWith(first, "\xFE\xFF")) {
        code_page = rtl::CP_UTF16BE;
    }
    // Tested against the code page finally chosen, so a mark is skipped only when it belongs to
    // that encoding. With 932 given in the schema, EF BB BF is kept as data and the skip is 0.
    if (code_page == rtl::CP_UTF8 && StartsWith(first, "\xEF\xBB\xBF")) skip = 3;
    if (code_page == rtl::CP_UTF16LE && StartsWith(first, "\xFF\xFE")) skip = 2;
    if (code_page == rtl::CP_UTF16BE && StartsWith(first, "\xFE\xFF")) skip = 2;
    return {code_page, skip};
}

}  // namespace detail

}  // namespace ado::text
