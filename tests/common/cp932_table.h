// For tests: the code page 932 table in data/cp932/pairs.txt, two bytes a line with the UTF-16
// code units Python's cp932 codec decodes them to (U+FFFD for a byte that starts no valid
// character, the next byte then read on its own). tools/cp932_table.py wrote it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testkit::text {

struct Cp932Pair {
    std::string hex;  // the two bytes as the table writes them, "8140"
    std::string bytes;
    std::u16string text;
};

// Every line of the table at `path`; a table that cannot be read or a line that is not of the
// table's form fails the calling test.
inline std::vector<Cp932Pair> ReadCp932Table(const std::string& path) {
    std::vector<Cp932Pair> table;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string hex;
        fields >> hex;
        EXPECT_EQ(hex.size(), 4u) << line;
        if (hex.size() != 4) continue;
        Cp932Pair p;
        p.hex = hex;
        p.bytes = {static_cast<char>(std::stoi(hex.substr(0, 2), nullptr, 16)),
                   static_cast<char>(std::stoi(hex.substr(2, 2), nullptr, 16))};
        while (fields >> hex) p.text.push_back(static_cast<char16_t>(std::stoi(hex, nullptr, 16)));
        EXPECT_FALSE(p.text.empty()) << line;
        table.push_back(std::move(p));
    }
    EXPECT_EQ(table.size(), 256u * 6) << path;
    return table;
}

}  // namespace testkit::text
