#pragma once
// GoogleTest names for the rows of a case table, made from their readable names.
#include <cctype>
#include <string>

namespace skd::test {

struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name;
        for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    }
};

}  // namespace skd::test
