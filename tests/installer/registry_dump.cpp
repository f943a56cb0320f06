// registry_dump.exe: writes whole registry trees to a file, for a check on
// the build machine that compares them before and after an installation.
//
//   registry_dump OUT TREE...      TREE: HKLM\<path> or HKCU\<path>
//
// OUT gets, in UTF-8, one line per key ("K", tab, TREE and the key's path
// below it) followed by one line per value ("V", tab, the value's name, tab,
// its type as a number, tab, its bytes in hex), keys in the order of their
// paths. A missing tree writes nothing. The trees are read in the 64-bit
// view, in which the 32-bit view of the machine's classes is the key
// Software\Classes\Wow6432Node. Exit status 0, or 2 for a bad command line or
// an OUT that cannot be written.
#include "registry_tree.h"
#include "wide_text.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool split_root(const std::wstring& tree, HKEY& root, std::wstring& path) {
    for (const auto& [name, key] : {std::pair{L"HKLM\\", HKEY_LOCAL_MACHINE}, std::pair{L"HKCU\\", HKEY_CURRENT_USER}}) {
        const std::wstring prefix = name;
        if (tree.compare(0, prefix.size(), prefix) == 0) {
            root = key;
            path = tree.substr(prefix.size());
            return !path.empty();
        }
    }
    return false;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: registry_dump OUT TREE...\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    for (int i = 2; i < argc && out; ++i) {
        HKEY root = nullptr;
        std::wstring path;
        if (!split_root(argv[i], root, path)) {
            std::fprintf(stderr, "not a tree: %s\n", narrow(argv[i]).c_str());
            return 2;
        }
        for (const auto& [relative, values] : registry_tree::read(root, path)) {
            const std::wstring key = std::wstring(argv[i]) + (relative.empty() ? L"" : L"\\" + relative);
            out << "K\t" << narrow(key, CP_UTF8) << "\n";
            for (const auto& [name, value] : values) {
                out << "V\t" << narrow(name, CP_UTF8) << "\t" << value.type << "\t";
                static const char digits[] = "0123456789abcdef";
                for (const unsigned char octet : value.data) out << digits[octet >> 4] << digits[octet & 15];
                out << "\n";
            }
        }
    }
    out.flush();
    return out ? 0 : 2;
}
