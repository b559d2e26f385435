// The smart card database reader over trees built from the input: card types and other
// entries with any names, values of any size, and files of other kinds (FIFOs, links to
// nothing, directories) where values belong. The walks must end, list only directories in
// byte order, and find only what they list.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CardListing.h"
#include "FuzzInput.h"
#include "PlatformPaths.h"
#include "RegAtrCardName.h"
#include "SmartCardDatabase.h"

namespace {
// The database's root, built anew for each input.
const std::string& root() {
    static const std::string path = fuzzScratchDirectory() + "/db";
    return path;
}

// A name of one to 12 bytes from the input: any bytes but NUL and '/', and not "." or "..".
std::string nameFrom(FuzzInput& in) {
    std::string name;
    const std::size_t length = 1 + in.byte() % 12;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(in.byte());
        name.push_back(c == '\0' || c == '/' ? '_' : c);
    }
    if (name == "." || name == "..") name = "dot";
    return name;
}

void writeFile(const std::string& path, std::size_t size, std::uint8_t fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, static_cast<char>(fill));
}

// One entry of `dir` from the input; gives its kind.
void addEntry(FuzzInput& in, const std::string& dir, const std::string& name, bool inRoot) {
    const std::string path = dir + "/" + name;
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) return;
    const std::uint8_t kind = in.byte() % 6;
    switch (kind) {
        case 0:  // a regular file of any size up to a little more than the largest area
            writeFile(path, in.u16() % 4200, in.byte());
            break;
        case 1:
            ::mkfifo(path.c_str(), 0600);
            break;
        case 2:
            ::symlink((path + ".nowhere").c_str(), path.c_str());
            break;
        case 3:  // a link to a directory (outside, so the tree has no cycle)
            ::symlink("/", path.c_str());
            break;
        default:  // a directory: a card type in the root, with values of its own
            ::mkdir(path.c_str(), 0700);
            if (!inRoot) break;
            for (int values = in.byte() % 4; values > 0; --values) {
                static const char* const kValues[] = {"80000001", "ATR", "ATRMask"};
                const std::string value = kValues[in.byte() % 3];
                // Written once: writing into a FIFO made before would wait for a reader.
                if (std::filesystem::exists(std::filesystem::symlink_status(path + "/" + value))) {
                    continue;
                }
                if (in.byte() % 4 == 0) {
                    addEntry(in, path, value, false);
                } else if (value == "80000001") {
                    std::ofstream(path + "/" + value, std::ios::binary)
                        << platform::kCardModuleFileName;
                } else {
                    writeFile(path + "/" + value, in.byte() % 36, in.byte());
                }
            }
            break;
    }
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::filesystem::remove_all(root());
    std::filesystem::create_directory(root());
    FuzzInput in(data, size);
    std::uint8_t atr[platform::kMaxAtrBytes] = {};
    const std::vector<std::uint8_t> given = in.bytes(in.byte() % 34);
    std::copy(given.begin(), given.end(), atr);
    for (int entries = in.byte() % 8; entries > 0 && !in.empty(); --entries) {
        addEntry(in, root(), nameFrom(in), true);
    }

    // The enumeration: every directory of the root, nothing else, in byte order.
    std::vector<std::string> listed;
    platform::SmartCardDbKey database;
    if (!database.openRoot(root().c_str())) std::abort();
    char name[256];
    for (std::uint32_t i = 0; database.enumCardType(i, name, sizeof name); ++i) listed.push_back(name);
    if (!std::is_sorted(listed.begin(), listed.end())) std::abort();
    std::vector<std::string> directories;
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
        const std::string entryName = entry.path().filename().string();
        if (isDirectory(root() + "/" + entryName)) directories.push_back(entryName);
    }
    std::sort(directories.begin(), directories.end());
    if (listed != directories) std::abort();

    // The look-ups end and find only card types that are listed.
    const std::set<std::string> known(listed.begin(), listed.end());
    RegAtrCardName lookup(root());
    if (lookup.findCardName(atr, static_cast<std::uint32_t>(given.size())) &&
        known.count(lookup.getFoundName()) == 0) {
        std::abort();
    }
    char names[4096];
    std::uint32_t length = sizeof names;
    const ResultCode result = platform::listCardsByAtr(root().c_str(), atr, names, &length);
    if (result == scard::S_SUCCESS) {
        for (const char* at = names; *at != '\0'; at += std::strlen(at) + 1) {
            if (known.count(at) == 0) std::abort();
        }
    } else if (result != scard::E_INVALID_ATR) {
        std::abort();
    }
    return 0;
}
