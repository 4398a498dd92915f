// The interface of every object that answers command text, and the status values.
#pragma once

#include <string>

// Status values answered by every receptor.
enum : int {
    csOk = 0,
    csSyntax = 1,
    csRange = 2,
    csNoItem = 4,
    csNoClass = 5,
    csNoEncoder = 6,
    csEmptySlot = 7,
    csLoadFailed = 8,
    csSaveFailed = 9,
    csWrongState = 10,
    csStartFailed = 11,
    csPauseFailed = 12,
    csResumeFailed = 13,
};

class TCommandReceptor {
  public:
    virtual ~TCommandReceptor() = default;
    // Sets result to empty first; a failed command leaves it empty.
    virtual int Command(const std::string& text, std::string& result) = 0;
};
