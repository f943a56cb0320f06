/*
 * Keeps what the test device and its tests share outside one process: settings as registry strings
 * of the current user, counts and device holds in a named shared memory block, and the
 * registration under the local machine. A test writes a mode or picture, and the device finds it
 * the next time it calls read_settings. Each Counters maps the block by its name and changes it
 * with interlocked operations, so no lock is involved. Registering goes in a loop: register_source
 * loads the library and calls its export, which leads back to write_registration.
 */
#include "test_source_control.h"

#include "unique_handle.h"

#include <cwchar>
#include <string>

namespace test_source {

namespace {

// The counts, then the processes holding the device in Mode single, one
// slot per hold (0: free).
constexpr int count_slots = 8;
// At most 16 holds fit at once; take_device refuses a seventeenth. Both sizes fix the block's
// layout, so processes sharing a block must be built with the same ones.
constexpr int holder_slots = 16;

std::wstring class_key(const Device& device) { return std::wstring(L"Software\\Classes\\CLSID\\") + device.clsid_text; }
// An Instance entry below the video input device category is what makes the system device
// enumerator list the device.
std::wstring device_key(const Device& device) {
    return std::wstring(L"Software\\Classes\\CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\") +
           device.clsid_text;
}

// Asks for the size first, then for the text. A missing value, another type or a failed read all
// give empty text, so callers can't tell them from an empty value.
std::wstring read_text(const wchar_t* key, const wchar_t* value) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    // The size in bytes includes the terminator, which must go or comparisons with mode names
    // would fail.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

LSTATUS set_text(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& text) {
    // REG_SZ data is counted in bytes with its terminator: "stall" takes (5 + 1) * 2 = 12.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(root, key, value, REG_SZ, text.c_str(), bytes);
}

HRESULT call_export(const std::wstring& dll, const char* name) {
    HMODULE library = LoadLibraryW(dll.c_str());
    if (library == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    // The export must finish before FreeLibrary, which may unload its code.
    const HRESULT result = entry != nullptr ? entry() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(library);
    return result;
}

} // namespace

const wchar_t* mode_name(Mode mode) {
    switch (mode) {
    case Mode::moving: return L"moving";
    case Mode::stall: return L"stall";
    case Mode::fail: return L"fail";
    case Mode::lost: return L"lost";
    case Mode::abort: return L"abort";
    case Mode::single: return L"single";
    case Mode::photo: break;
    }
    // Photo and any value outside the enum end here.
    return L"photo";
}

Settings read_settings(const Device& device) {
    Settings settings;
    settings.picture = read_text(device.settings_key, L"Picture");
    const std::wstring mode = read_text(device.settings_key, L"Mode");
    // Photo is not in the list because Settings starts with it, and so unknown or absent text
    // stays photo. The match is exact, case included. A new mode has to be added both here and in
    // mode_name, or it reads back as photo.
    for (Mode known : {Mode::moving, Mode::stall, Mode::fail, Mode::lost, Mode::abort, Mode::single})
        if (mode == mode_name(known)) settings.mode = known;
    return settings;
}

bool write_picture(const std::wstring& path, const Device& device) {
    return set_text(HKEY_CURRENT_USER, device.settings_key, L"Picture", path) == ERROR_SUCCESS;
}

bool write_mode(Mode mode, const Device& device) {
    return set_text(HKEY_CURRENT_USER, device.settings_key, L"Mode", mode_name(mode)) == ERROR_SUCCESS;
}

bool clear_settings(const Device& device) {
    // Given a subkey, RegDeleteTreeW removes that key itself too.
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, device.settings_key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

Counters::Counters(const Device& device) {
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file. If the name already exists,
    // this opens the existing block with its counts intact. The size is (8 + 16) * 4 = 96 bytes.
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (count_slots + holder_slots) * sizeof(LONG),
                                  device.counters_name);
    if (mapping_ == nullptr) return;
    // A new block of the paging file is all zero.
    block_ = static_cast<volatile LONG*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, (count_slots + holder_slots) * sizeof(LONG)));
}

Counters::~Counters() {
    if (block_ != nullptr) UnmapViewOfFile(const_cast<LONG*>(block_));
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

Counts Counters::read() const {
    Counts counts;
    if (block_ == nullptr) return counts;
    // Exchanging 0 for 0 leaves the value as it is and returns it, which makes an atomic read.
    // Each field is read by itself, so the counts need not belong to one moment.
    counts.alive = InterlockedCompareExchange(&block_[0], 0, 0);
    counts.streaming = InterlockedCompareExchange(&block_[1], 0, 0);
    counts.runs = InterlockedCompareExchange(&block_[2], 0, 0);
    counts.frames = InterlockedCompareExchange(&block_[3], 0, 0);
    counts.format.pixel = static_cast<zelcam::picture::PixelFormat>(InterlockedCompareExchange(&block_[4], 0, 0));
    counts.format.width = static_cast<int>(InterlockedCompareExchange(&block_[5], 0, 0));
    counts.format.height = static_cast<int>(InterlockedCompareExchange(&block_[6], 0, 0));
    counts.failures = InterlockedCompareExchange(&block_[7], 0, 0);
    counts.held = holders();
    return counts;
}

void Counters::add_alive(long delta) {
    if (block_ != nullptr) InterlockedExchangeAdd(&block_[0], delta);
}
void Counters::add_streaming(long delta) {
    if (block_ != nullptr) InterlockedExchangeAdd(&block_[1], delta);
}
void Counters::add_run() {
    if (block_ != nullptr) InterlockedIncrement(&block_[2]);
}
void Counters::add_frame() {
    if (block_ != nullptr) InterlockedIncrement(&block_[3]);
}

void Counters::add_failure() {
    if (block_ != nullptr) InterlockedIncrement(&block_[7]);
}

namespace {

// Whether the process `pid` still runs: a process that ended holding the
// device (killed, or gone before its filter stopped) holds it no more, as a
// driver frees a webcam when its process ends.
bool runs(LONG pid) {
    // SYNCHRONIZE is enough to wait on a process. Its handle is signaled once it ends, so a wait
    // of 0 ms that times out means it still runs. A process that cannot be opened counts as ended.
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

} // namespace

// Counts holds, not processes: two filters of one process make 2. Slots of ended processes are
// skipped but left for take_device to clear.
long Counters::holders() const {
    if (block_ == nullptr) return 0;
    long count = 0;
    for (int i = 0; i < holder_slots; ++i) {
        const LONG pid = InterlockedCompareExchange(&block_[count_slots + i], 0, 0);
        if (pid != 0 && runs(pid)) ++count;
    }
    return count;
}

// Clears the slots of ended processes first, so they neither block the caller nor use up room,
// then checks for other holders, then claims a slot. Without a block nothing is tracked and the
// device is granted.
bool Counters::take_device(bool alone) {
    if (block_ == nullptr) return true;
    for (int i = 0; i < holder_slots; ++i) {
        const LONG pid = InterlockedCompareExchange(&block_[count_slots + i], 0, 0);
        // Clears the slot only if it still holds the pid just checked, so a hold placed there
        // meanwhile survives.
        if (pid != 0 && !runs(pid)) InterlockedCompareExchange(&block_[count_slots + i], 0, pid);
    }
    if (alone && holders() > 0) return false;
    const auto own = static_cast<LONG>(GetCurrentProcessId());
    // An old value of 0 means this call won the slot; otherwise it tries the next. With slots 200,
    // 0, 0 the second one is taken.
    for (int i = 0; i < holder_slots; ++i)
        if (InterlockedCompareExchange(&block_[count_slots + i], own, 0) == 0) return true;
    return false;
}

void Counters::release_device() {
    if (block_ == nullptr) return;
    const auto own = static_cast<LONG>(GetCurrentProcessId());
    // Frees one slot, so a process with two holds must release twice. Its slots all carry the same
    // pid, so it doesn't matter which one goes.
    for (int i = 0; i < holder_slots; ++i)
        if (InterlockedCompareExchange(&block_[count_slots + i], 0, own) == own) return;
}

void Counters::set_format(const zelcam::picture::FrameFormat& format) {
    if (block_ == nullptr) return;
    // The indices must match those in read().
    InterlockedExchange(&block_[4], static_cast<LONG>(format.pixel));
    InterlockedExchange(&block_[5], format.width);
    InterlockedExchange(&block_[6], format.height);
}

HRESULT register_source(const std::wstring& dll) { return call_export(dll, "DllRegisterServer"); }
HRESULT unregister_source(const std::wstring& dll) { return call_export(dll, "DllUnregisterServer"); }

LSTATUS write_registration(const std::wstring& dll, const Device& device) {
    // Starts from nothing, so values of an earlier registration don't linger. Its result is
    // ignored; the writes below decide the outcome.
    remove_registration(device);
    const std::wstring classes = class_key(device);
    const std::wstring server = classes + L"\\InprocServer32";
    const std::wstring entry = device_key(device);
    // A null value name sets the key's default value. Each later write runs only if those before
    // it succeeded, so status keeps the first error, and a partial registration is removed again.
    LSTATUS status = set_text(HKEY_LOCAL_MACHINE, classes.c_str(), nullptr, device.friendly_name);
    if (status == ERROR_SUCCESS) status = set_text(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, dll);
    if (status == ERROR_SUCCESS) status = set_text(HKEY_LOCAL_MACHINE, server.c_str(), L"ThreadingModel", L"Both");
    if (status == ERROR_SUCCESS) status = set_text(HKEY_LOCAL_MACHINE, entry.c_str(), L"FriendlyName", device.friendly_name);
    if (status == ERROR_SUCCESS) status = set_text(HKEY_LOCAL_MACHINE, entry.c_str(), L"CLSID", device.clsid_text);
    if (status != ERROR_SUCCESS) remove_registration(device);
    return status;
}

LSTATUS remove_registration(const Device& device) {
    LSTATUS result = ERROR_SUCCESS;
    // Both keys are tried even if the first fails, and the last error is returned. A key that is
    // already absent counts as removed, so removing twice succeeds.
    for (const std::wstring& key : {device_key(device), class_key(device)}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = status;
    }
    return result;
}

} // namespace test_source
