// A test parameter's text as a gtest name: anything but letters and digits
// becomes '_'.
#pragma once

#include <cctype>
#include <string>

namespace zq::test {

inline std::string paramName(std::string text)
{
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

} // namespace zq::test
