/*
 * Measures files and makes the host program's heap calls fail, through the Windows API. One part
 * appends the sizes of standard output and the log to a text file; the other walks the import
 * table of the running executable and points its heap functions at stubs that return null. The two
 * parts share no state, and a redirected import stays so until the process ends.
 */
#include "process_probes.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace recording_camera {
namespace {

// A failure gives -1, so that it can't be taken for an empty file's 0.
long long size_of(HANDLE file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

long long size_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Widened before the shift, as a 32-bit value can't be shifted by 32: high 1 and low 5 give
    // 4294967301.
    return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

void* no_malloc(std::size_t) { return nullptr; }
void* no_calloc(std::size_t, std::size_t) { return nullptr; }
void* no_realloc(void*, std::size_t) { return nullptr; }

// Null means that the import keeps its address; free is among those, so blocks obtained earlier
// can still be released.
void* replacement_for(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&no_malloc);
    if (std::strcmp(name, "calloc") == 0) return reinterpret_cast<void*>(&no_calloc);
    if (std::strcmp(name, "realloc") == 0) return reinterpret_cast<void*>(&no_realloc);
    return nullptr;
}

} // namespace

void record_sizes(const std::string& file, const std::string& call) {
    const char* appdata = std::getenv("APPDATA");
    const long long log = appdata != nullptr ? size_of(std::string(appdata) + "\\Zelvora Nimbrel\\zelcam.log") : -1;
    // The temporary stream closes at the end of the statement, so the line is written out before
    // the caller goes on.
    std::ofstream(file, std::ios::app | std::ios::binary)
        << call << ' ' << size_of(GetStdHandle(STD_OUTPUT_HANDLE)) << ' ' << log << '\n';
}

void fail_program_allocations() {
    // The program calls the C runtime through its import address table, so
    // replacing the table's slots redirects its calls and nobody else's.
    auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    // The module handle is the address the executable is loaded at; the offsets read from its
    // headers below are relative to it.
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        if (_stricmp(reinterpret_cast<const char*>(base + module->Name), "msvcrt.dll") != 0) continue;
        // Two parallel arrays: the first still holds the names, while the loader has overwritten
        // the second with addresses. Both must advance together, or a stub lands in another
        // function's slot.
        auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            void* const replacement = replacement_for(reinterpret_cast<const char*>(by_name->Name));
            if (replacement == nullptr) continue;
            DWORD protection = 0;
            // The table may be read-only once loaded, and writing to it would then fault. The old
            // protection is put back afterwards; that second call needs a valid pointer for its
            // last argument too.
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
        }
    }
}

} // namespace recording_camera
