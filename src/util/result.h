#pragma once
// A value or a failure text a user can act on.
#include <string>
#include <utility>
#include <variant>

namespace skd {

struct Failure {
    std::string text;
};

template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_value(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(m_value); }
    T& value() { return std::get<T>(m_value); }
    const std::string& error() const { return std::get<Failure>(m_value).text; }

private:
    std::variant<T, Failure> m_value;
};

}  // namespace skd
