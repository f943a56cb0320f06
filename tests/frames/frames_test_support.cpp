/*
 * Supports the frame tests with registry values under one fixed HKEY_CURRENT_USER key, pictures
 * with their expected pixels, and a time limit on a call. The text, number and raw writers share
 * one helper that opens and closes the key on each call, so no handle lives between them. Registry
 * failures are fatal gtest assertions, which return only from the function they stand in, not from
 * the calling test.
 */
#include "frames_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace frames_test {
namespace {

const char key_path[] = "Software\\Zelvora Nimbrel\\ZelCam";

void write(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LSTATUS status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    // Closed before the assertion, since a failing ASSERT_EQ returns at once and would leak the
    // handle.
    RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS) << name;
}

void remove(const char* name) {
    const LSTATUS status = RegDeleteKeyValueA(HKEY_CURRENT_USER, key_path, name);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << name << ": " << status;
}

} // namespace

void write_text(const char* name, const char* text) {
    if (text == nullptr) return remove(name);
    // The size counts the terminating zero: "abc" takes 4 bytes, and "" is stored as a 1-byte
    // value rather than removed.
    write(name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

void write_number(const char* name, long long value) {
    if (value < 0) return remove(name);
    const auto number = static_cast<DWORD>(value);
    write(name, REG_DWORD, &number, sizeof number);
}

void write_raw(const char* name, DWORD type, const void* data, DWORD size) { write(name, type, data, size); }

void remove_settings_key() {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, key_path);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

std::string picture_path(const std::string& name) {
    const std::string relative = "pictures\\" + name;
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(relative.c_str(), MAX_PATH, full, nullptr);
    // A buffer that is too small yields the required size, not 0, so both bounds are checked
    // before `full` is read.
    return length > 0 && length < MAX_PATH ? std::string(full, length) : relative;
}

zelcam::picture::Image expected_picture(const std::string& name) {
    std::ifstream file(picture_path(name) + ".bgra", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    zelcam::picture::Image image;
    if (bytes.size() < 8) return image;
    std::uint32_t size[2];
    std::memcpy(size, bytes.data(), sizeof size);
    // Two 32-bit sizes, then 4 bytes per pixel: 2 x 3 needs exactly 8 + 24 = 32 bytes. A file that
    // failed to open gave no bytes and has already returned empty.
    if (bytes.size() != 8 + std::size_t{size[0]} * size[1] * 4) return image;
    image.width = static_cast<int>(size[0]);
    image.height = static_cast<int>(size[1]);
    image.pixels.assign(bytes.begin() + 8, bytes.end());
    return image;
}

int largest_colour_difference(const zelcam::picture::Image& a, const zelcam::picture::Image& b) {
    // Bytes differ by at most 255, so 256 exceeds every real difference.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue; // the fourth byte carries nothing
        largest = std::max(largest, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    }
    return largest;
}

// Anything `work` captures by reference must outlive a detached thread, not just this call.
bool finishes_within(std::chrono::milliseconds limit, std::function<void()> work) {
    // The event outlives a thread that never returns: both hold it.
    auto done = std::shared_ptr<void>(CreateEventW(nullptr, TRUE, FALSE, nullptr), CloseHandle);
    std::thread worker([done, work = std::move(work)] {
        work();
        SetEvent(done.get());
    });
    const bool finished = WaitForSingleObject(done.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    if (finished) {
        worker.join();
    } else {
        // Destroying a thread that is still joinable would terminate the program.
        worker.detach();
    }
    return finished;
}

} // namespace frames_test
