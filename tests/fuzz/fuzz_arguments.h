// An argument vector made from a fuzzer's input: element 0 is the start name
// "zelcam", and NUL bytes separate the arguments that follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzArguments {
    std::vector<std::string> texts;
    std::vector<const char*> argv;

    FuzzArguments(const std::uint8_t* data, std::size_t size) : texts{"zelcam", ""} {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                texts.emplace_back();
            } else {
                texts.back() += static_cast<char>(data[i]);
            }
        }
        for (const auto& text : texts) argv.push_back(text.c_str());
    }
    int argc() const { return static_cast<int>(argv.size()); }
};
