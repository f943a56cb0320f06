// Owns an open registry key and closes it when it ends. Only keys the
// program opened: a predefined root (HKEY_CURRENT_USER and its like) is never
// given to it.
#pragma once

#include <windows.h>

#include <utility>

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        std::swap(key_, other.key_);
        return *this;
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { reset(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

    // Closes the key held, if any, and gives the place for the next one,
    // for RegOpenKeyEx or RegCreateKeyEx to fill.
    HKEY* put() {
        reset();
        return &key_;
    }

    void reset() {
        if (key_ != nullptr) RegCloseKey(std::exchange(key_, nullptr));
    }

private:
    HKEY key_ = nullptr;
};
