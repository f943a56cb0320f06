// Switch lookup on the process's argument vector.
//
// A switch is known by its prefix: an argument counts as the switch when it
// begins with the prefix, byte for byte and case-sensitive, whatever follows.
// Only elements 1 .. argc-1 are examined; element 0 (the start name) never is.
// Every call searches afresh, keeps no state and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Index of the first argument, from 1 upward, that begins with `prefix`;
// -1 when none does or when argc <= 1.
int find_option(int argc, const char* const* argv, std::string_view prefix);

// The text of the argument that find_option finds, less its prefix; the empty
// string when the switch is absent. Nothing is trimmed.
std::string option_value(int argc, const char* const* argv, std::string_view prefix);

enum class NumberStatus {
    ok,           // `value` holds the number
    not_a_number, // no digit after the optional white space and sign
    too_large,    // the magnitude of the digits exceeds 4294967295
};

struct OptionNumber {
    NumberStatus status;
    std::uint32_t value; // 0 unless status is ok
};

// Reads `text` as an unsigned decimal number by the rules of the C library's
// base-10 string-to-unsigned conversion, 32 bits wide: leading white space
// (space, \t, \n, \v, \f, \r), one optional '+' or '-', one or more digits;
// reading stops at the first non-digit. A minus sign negates modulo 2^32.
OptionNumber parse_unsigned(std::string_view text);

// option_value() read by parse_unsigned(); an absent switch is not_a_number.
OptionNumber option_number(int argc, const char* const* argv, std::string_view prefix);
