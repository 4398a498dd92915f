/*
 * Pins down how TCommandTokenizer splits a command line and converts words, through table-driven
 * gtest suites and a few single tests. Words break at runs of spaces, tabs and control characters,
 * while double quotes group text that holds them, an unclosed quote running to the end. PeekWord
 * looks ahead without consuming, RestOfLine returns and consumes everything left, and a refused
 * number leaves zero in its output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_tokenizer.h"

namespace {

// PeekWord serves only as a test for remaining input, since its text can differ from NextWord's:
// it keeps the tab in "a\tb", and a lone quote must peek as non-empty for the expected empty word
// to be collected.
std::vector<std::string> AllWords(const std::string& text) {
    TCommandTokenizer tokens(text);
    std::vector<std::string> words;
    while (!tokens.PeekWord().empty())
        words.push_back(tokens.NextWord());
    return words;
}

struct WordCase {
    std::string text;
    std::vector<std::string> words;
};

class TokenizerWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(TokenizerWords, SplitsAsDocumented) {
    EXPECT_EQ(AllWords(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerWords,
    ::testing::Values(WordCase{"", {}},
                      WordCase{"output  file   \"My Song.ogg\"", {"output", "file", "My Song.ogg"}},
                      WordCase{"\"", {""}}, WordCase{"\"\"", {""}}, WordCase{"\"abc def", {"abc def"}},
                      WordCase{"ab\"cd ef\"", {"ab", "cd ef"}}, WordCase{"\"a\"b", {"a", "b"}},
                      WordCase{"a\tb", {"a", "b"}}, WordCase{"\"a\tb c\"", {"a\tb c"}},
                      WordCase{"  \t lead and trail \r\n", {"lead", "and", "trail"}},
                      WordCase{"a \x01\x02 b", {"a", "b"}}));

TEST(Tokenizer, EmptyTextGivesEmptyWordAndStaysEmpty) {
    TCommandTokenizer tokens("");
    EXPECT_EQ(tokens.NextWord(), "");
    EXPECT_EQ(tokens.RestOfLine(), "");
}

TEST(Tokenizer, PeekWordLooksWithoutConsuming) {
    TCommandTokenizer tokens("exists OGG");
    EXPECT_EQ(tokens.PeekWord(), "exists");
    EXPECT_EQ(tokens.RestOfLine(), "exists OGG");
    TCommandTokenizer single("single");
    EXPECT_EQ(single.PeekWord(), "single");
    TCommandTokenizer tabbed("a\tb c");
    EXPECT_EQ(tabbed.PeekWord(), "a\tb");
}

TEST(Tokenizer, RestOfLineEmptiesTheTokenizer) {
    TCommandTokenizer tokens("encoder command OGG get id");
    EXPECT_EQ(tokens.NextWord(), "encoder");
    EXPECT_EQ(tokens.RestOfLine(), "command OGG get id");
    EXPECT_EQ(tokens.NextWord(), "");
}

struct IntegerCase {
    std::string text;
    bool ok;
    int32_t value;
};

class TokenizerIntegers : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(TokenizerIntegers, ConvertsOrRefuses) {
    // The trailing word shows whether the number's word was consumed; with empty text, "next"
    // itself is the word read and refused, so nothing follows it.
    TCommandTokenizer tokens(GetParam().text + " next");
    // A non-zero start value proves that a refusal writes 0 instead of leaving value untouched.
    int32_t value = 12345;
    EXPECT_EQ(tokens.NextInteger(value), GetParam().ok);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(tokens.NextWord(), GetParam().text.empty() ? "" : "next");  // the word is consumed either way
}

// An optional sign and hexadecimal after $, x, X or 0x are accepted ("$10" is 16, "x1F" is 31)
// across the full int32 range, while 2147483648, one past INT32_MAX, is refused.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizerIntegers,
                         ::testing::Values(IntegerCase{"-3", true, -3}, IntegerCase{"+7", true, 7},
                                           IntegerCase{"$10", true, 16}, IntegerCase{"x1F", true, 31},
                                           IntegerCase{"X1f", true, 31}, IntegerCase{"0x10", true, 16},
                                           IntegerCase{"2147483647", true, 2147483647},
                                           IntegerCase{"-2147483648", true, INT32_MIN},
                                           IntegerCase{"2147483648", false, 0},
                                           IntegerCase{"99999999999", false, 0}, IntegerCase{"abc", false, 0},
                                           IntegerCase{"$", false, 0}, IntegerCase{"12a", false, 0},
                                           IntegerCase{"-", false, 0}, IntegerCase{"", false, 0}));

struct FloatCase {
    std::string text;
    bool ok;
    double value;
};

class TokenizerFloats : public ::testing::TestWithParam<FloatCase> {};

TEST_P(TokenizerFloats, ConvertsOnlyWholeWords) {
    TCommandTokenizer tokens(GetParam().text);
    // Starting from 99.0 checks that a refusal stores 0.0.
    double value = 99.0;
    EXPECT_EQ(tokens.NextFloat(value), GetParam().ok);
    EXPECT_DOUBLE_EQ(value, GetParam().value);
}

// Only a whole word converts: trailing text, a comma decimal, nan, inf and the out-of-range 1e999
// are refused.
INSTANTIATE_TEST_SUITE_P(Cases, TokenizerFloats,
                         ::testing::Values(FloatCase{"2.5", true, 2.5}, FloatCase{"-1.5", true, -1.5},
                                           FloatCase{"2e3", true, 2000.0}, FloatCase{".5", true, 0.5},
                                           FloatCase{"7", true, 7.0}, FloatCase{"2,5", false, 0.0},
                                           FloatCase{"2.5x", false, 0.0}, FloatCase{"2.0db", false, 0.0},
                                           FloatCase{"nan", false, 0.0}, FloatCase{"inf", false, 0.0},
                                           FloatCase{"1e999", false, 0.0}, FloatCase{"", false, 0.0}));

}  // namespace
