#pragma once
#include "foundation/exception.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace kalvo::test {

using RuntimeError = utility::Exception<std::runtime_error>;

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
    return "no exception";
}

} // namespace kalvo::test
