// Module patterns of the one-dimensional symbologies we draw ourselves
// (Code 39 and Interleaved 2 of 5, which the platform encoder caps at 80
// characters), and the EAN check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vell::barcodes {

// The 43 Code 39 characters in check-value order.
inline constexpr std::string_view kCode39Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Full-ASCII form of ASCII text as a string of Code 39 characters, or nullopt
// when the text holds a byte outside ASCII.
std::optional<std::string> code39_full_ascii(std::string_view text);
// The modulo-43 check character of a string of Code 39 characters.
char code39_check_char(std::string_view symbols);
// Modules (1 = bar) of Code 39 characters between the '*' start and stop;
// every character must be in kCode39Alphabet.
std::vector<std::uint8_t> code39_modules(std::string_view symbols);

// Modules of an even number of digits in Interleaved 2 of 5.
std::vector<std::uint8_t> itf_modules(std::string_view digits);

// The EAN/UPC check digit of digits (weights 3 and 1 from the right).
char ean_check_digit(std::string_view digits);

}  // namespace vell::barcodes
