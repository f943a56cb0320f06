// Stands in for standard output or standard error in native tests: keeps
// every line written, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "line_writer.h"

class RecordingLineWriter final : public LineWriter {
public:
    void write_line(std::string_view text) noexcept override { lines.emplace_back(text); }

    // Every line followed by one LF.
    std::string str() const {
        std::string text;
        for (const auto& line : lines) text += line + '\n';
        return text;
    }

    std::vector<std::string> lines;
};
