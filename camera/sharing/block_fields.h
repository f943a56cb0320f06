// Fields of a block of memory that processes share: fixed-width values at
// fixed offsets, read and written byte-exactly (little-endian, no alignment
// assumed), and the 32-bit fields another process reads while one writes
// them (a newest slot, a slot's sequence) read and written whole, with the
// ordering a sequence check needs. Plain C++, no <windows.h>.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelcam_camera::sharing::fields {

inline std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline std::uint64_t get64(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
inline void put64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// `at` must be aligned to 4 (8 for the 64-bit pair).
inline std::uint32_t load_acquire(const std::uint8_t* at) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(at), __ATOMIC_ACQUIRE);
}
inline void store_release(std::uint8_t* at, std::uint32_t value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(at), value, __ATOMIC_RELEASE);
}
inline std::uint64_t load_acquire64(const std::uint8_t* at) {
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(at), __ATOMIC_ACQUIRE);
}
inline void store_release64(std::uint8_t* at, std::uint64_t value) {
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(at), value, __ATOMIC_RELEASE);
}

// The sequence a writer sets before it rewrites what the sequence guards:
// odd, and past `was` whatever `was` is.
inline std::uint32_t writing_sequence(std::uint32_t was) { return was % 2 == 0 ? was + 1 : was + 2; }

} // namespace zelcam_camera::sharing::fields
