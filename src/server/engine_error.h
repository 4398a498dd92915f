// Internal logic errors and set-up failures travel as their message text.
#pragma once

#include <stdexcept>

class EEngineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
