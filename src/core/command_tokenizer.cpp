/*
 * Splits a trimmed command line one token at a time. NextWord takes a bare word or a double-quoted
 * string from the front of `remaining` and keeps what follows, trimmed again. NextInteger,
 * NextFloat and RestOfLine all read from that same remainder, so the calls consume the line
 * strictly left to right. PeekWord only looks and leaves the remainder as it is.
 */
#include "core/command_tokenizer.h"

#include "core/text_util.h"

TCommandTokenizer::TCommandTokenizer(const std::string& text) : remaining(TrimText(text)) {}

std::string TCommandTokenizer::NextWord() {
    const std::string& s = remaining;
    const size_t n = s.size();
    // 0-based: the word is s[start, last) and the remaining text starts at next.
    const bool quoted = n > 0 && s[0] == '"';
    const size_t start = quoted ? 1 : 0;
    size_t last = n;
    size_t next = n;
    for (size_t i = start; i < n; ++i) {
        const char c = s[i];
        if (c == '"') {
            last = i;
            // An unquoted word stops at a quote without consuming it, so `ab"c d"` yields "ab" and
            // then the quoted "c d".
            next = quoted ? i + 1 : i;
            break;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            last = i;
            next = i + 1;
            break;
        }
    }
    // An empty quoted string "" or an empty remainder both give an empty word.
    std::string word = last > start ? s.substr(start, last - start) : std::string();
    remaining = TrimText(std::string_view(s).substr(next));
    return word;
}

std::string TCommandTokenizer::PeekWord() const {
    const size_t blank = remaining.find(' ');
    return blank == std::string::npos ? remaining : remaining.substr(0, blank);
}

bool TCommandTokenizer::NextInteger(int32_t& value) {
    return ParseInt32(NextWord(), value);
}

bool TCommandTokenizer::NextFloat(double& value) {
    return ParseDouble(NextWord(), value);
}

std::string TCommandTokenizer::RestOfLine() {
    std::string rest;
    rest.swap(remaining);
    return rest;
}

std::string NextLowerWord(TCommandTokenizer& tokens) {
    return LowerText(tokens.NextWord());
}
