// Internal logic errors, set-up failures and failed writes travel as their message text.
#pragma once

#include <stdexcept>

class EEngineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
