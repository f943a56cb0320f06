/*
 * Finds a switch by its prefix, cuts the prefix off and reads the rest as a 32-bit number.
 * option_number chains these steps, so of repeated switches the first one counts, even when its
 * value is unusable.
 */
#include "options.h"

#include <cstring>


int find_option(int argc, const char* const* argv, std::string_view prefix) {
    for (int i = 1; i < argc; ++i) {
        // Compare at most prefix.size() bytes: strncmp stops at the argument's
        // NUL, so a shorter argument never matches.
        if (std::strncmp(argv[i], prefix.data(), prefix.size()) == 0) return i;
    }
    return -1;
}

std::string option_value(int argc, const char* const* argv, std::string_view prefix) {
    const int index = find_option(argc, argv, prefix);
    if (index < 0) return {};
    // The match proves the argument holds at least prefix.size() bytes, so the offset stays inside
    // it.
    return std::string(argv[index] + prefix.size());
}

OptionNumber parse_unsigned(std::string_view text) {
    constexpr std::uint64_t max_magnitude = 0xFFFFFFFFu;
    std::size_t pos = 0;
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (pos < text.size() && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

    const std::size_t first_digit = pos;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        // After the cap, one more digit gives at most 42949672959, well within 64 bits.
        if (magnitude > max_magnitude) {
            too_large = true;
            magnitude = max_magnitude; // keep scanning without overflowing
        }
    }
    // Stops "", "-" and "abc", while "12abc" goes on as 12.
    if (pos == first_digit) return {NumberStatus::not_a_number, 0};
    // Decided before the sign is applied, so "-4294967296" is too_large as well.
    if (too_large) return {NumberStatus::too_large, 0};
    auto value = static_cast<std::uint32_t>(magnitude);
    // "-1" becomes 4294967295.
    if (negative) value = static_cast<std::uint32_t>(0u - value);
    return {NumberStatus::ok, value};
}

OptionNumber option_number(int argc, const char* const* argv, std::string_view prefix) {
    return parse_unsigned(option_value(argc, argv, prefix));
}
