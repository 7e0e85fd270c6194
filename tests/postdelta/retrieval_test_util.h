// Shared by the retrieval tests: canned answers of the download folder and archives made with
// the real archiver library.
#pragma once

#include <zip.h>

#include <optional>
#include <utility>

#include "archiver/vkArchieverLZH.h"
#include "postdelta_test_util.h"

#ifndef UNLHA32_DLL_PATH
#error "UNLHA32_DLL_PATH must name the archiver library"
#endif

namespace postdelta_test {

inline std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
inline const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found";

// One line of a change list (the tests compare its bytes): code page 932 among UTF-8, CR LF.
inline std::string ChangeList(const std::string& town) {
    return "01101,\"060  \",\"0600000\",\"ﾎｯｶｲﾄﾞｳ\",\"ｻｯﾎﾟﾛｼﾁｭｳｵｳｸ\",\"ｲｶﾆｹｲｻｲｶﾞﾅｲﾊﾞｱｲ\",\"\x96\x6b\x8a\x43\x93\xb9\","
           "\"\x8e\x44\x96\x79\x8e\x73\x92\x86\x89\x9b\x8b\xe6\",\"" +
           town + "\",0,0,0,0,0,0\r\n";
}

// Packs `bytes` as the file `member` into an archive with the real library, which must lie in
// the program's folder, and returns the archive's bytes.
inline std::string Pack(const ProgramFolder& folder, const std::string& member, const std::string& bytes) {
    const fs::path work = folder / "packing";
    fs::create_directories(work);
    WriteFile(work / member, bytes);
    TvkArchieverLZH archiver(nullptr);
    String msg;
    EXPECT_TRUE(
        archiver.PackFiles(rtl::FromUtf8((work / member).string()), rtl::FromUtf8((work / "out.lzh").string()), msg))
        << rtl::ToUtf8(msg);
    std::string archive = ReadFile(work / "out.lzh");
    EXPECT_FALSE(archive.empty()) << rtl::ToUtf8(msg);
    fs::remove_all(work);
    return archive;
}

// A ZIP archive of the given members (name, bytes), deflated, as libzip writes it; each stored
// with the Unix mode `unix_mode` where one is given.
inline std::string Zip(const ProgramFolder& folder, const std::vector<std::pair<std::string, std::string>>& members,
                       std::optional<std::uint32_t> unix_mode = std::nullopt) {
    const fs::path path = folder / "packing.zip";
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr) << error;
    if (!z) return {};
    for (const auto& [name, bytes] : members) {
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << name << ": " << zip_strerror(z);
        if (unix_mode && index >= 0)
            EXPECT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                       *unix_mode << 16),
                      0);
    }
    EXPECT_EQ(zip_close(z), 0);
    std::string archive = ReadFile(path);
    fs::remove(path);
    return archive;
}

}  // namespace postdelta_test
