#pragma once
#include <exception>
#include <functional>
#include <string>

namespace kalvo::test {

// The message of the exception that f throws, or "<no exception>".
inline std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// The message of the exception of type E that f throws, or a text saying what went wrong.
template <class E, class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "<no exception>";
}

} // namespace kalvo::test
