#pragma once
#include <gtest/gtest.h>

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

// Expects f to throw an exception of type E with exactly the given message.
template <class E, class F>
void expectThrowWith(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace kalvo::test
