// Cuts a command line into bare words and double-quoted strings.
#pragma once

#include <cstdint>
#include <string>

class TCommandTokenizer {
  public:
    explicit TCommandTokenizer(const std::string& text);

    std::string NextWord();
    // Text up to the first blank; quotes and tabs are not special.
    std::string PeekWord() const;
    bool NextInteger(int32_t& value);
    bool NextFloat(double& value);
    std::string RestOfLine();

  private:
    std::string remaining;
};

// The start of every receptor: empty result, trimmed text, a tokenizer on it and the
// first word in lower case.
std::string NextLowerWord(TCommandTokenizer& tokens);
