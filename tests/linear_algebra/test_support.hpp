#pragma once
#include "tests/support/exception_message.hpp"
#include "foundation/exception.hpp"

#include <exception>
#include <stdexcept>
#include <string>

using kalvo::test::messageOf;

namespace kalvo::test {

using RuntimeError = utility::Exception<std::runtime_error>;

} // namespace kalvo::test
