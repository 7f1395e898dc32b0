#pragma once
#include <stdexcept>
#include <string>

namespace kalvo::utility {

// The library's one exception type: a standard exception class whose what()
// is exactly the message it was built from.
template <class E>
class Exception : public E {
public:
    explicit Exception(std::string message) : E(std::move(message)) {}
};

} // namespace kalvo::utility
