// For the tests that run a program in a folder: the folder's files before the run,
// and the check that the run changed no file but the one it was to write.
#ifndef D88_TESTING_FOLDER_CHECK_H
#define D88_TESTING_FOLDER_CHECK_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "support.h"

namespace d88test {

// The files of a folder, each with its bytes.
inline std::map<std::string, Bytes> contents_of(const TempDir& dir) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : files_in(dir.path())) files[name] = read_file(dir / name);
    return files;
}

// That the folder holds the files it held before, each as it was, but written (none
// where empty or "-"), which holds checks; that no other file appeared, and no
// temporary file stayed.
inline void expect_only_written(const TempDir& dir, const std::map<std::string, Bytes>& before,
                                const std::string& written, const std::function<void(const Bytes&)>& holds) {
    std::set<std::string> expected;
    for (const auto& [name, bytes] : before) expected.insert(name);
    if (!written.empty() && written != "-") expected.insert(written);
    EXPECT_EQ(files_in(dir.path()), expected) << "no file appears but the output, no temporary file stays";
    for (const std::string& name : expected) {
        if (name == written)
            holds(read_file(dir / name));
        else
            EXPECT_TRUE(read_file(dir / name) == before.at(name)) << name << " changed";
    }
}

}  // namespace d88test

#endif  // D88_TESTING_FOLDER_CHECK_H
