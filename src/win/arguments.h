// The process's arguments as the tool reads them: narrow text in the system
// code page, converted one by one from the UTF-16 arguments that the C
// runtime split from the command line (no wildcard expansion).
//
// A character the code page cannot hold becomes the code page's default
// character ("?"), never a look-alike ("best fit"): a full-width quotation
// mark does not become '"', nor a full-width hyphen '-', so an argument can
// neither split into several nor turn into a switch. Every character the code
// page holds keeps its bytes.
#pragma once

#include <string>
#include <vector>

class NarrowArguments {
public:
    // `argv` holds `argc` UTF-16 arguments, element 0 the start name.
    NarrowArguments(int argc, const wchar_t* const* argv);
    NarrowArguments(const NarrowArguments&) = delete;
    NarrowArguments& operator=(const NarrowArguments&) = delete;

    int count() const { return static_cast<int>(texts_.size()); }
    // count() NUL-terminated texts followed by a null pointer; owned by this
    // object and valid for its lifetime.
    const char* const* vector() const { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};
