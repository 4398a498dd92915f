/*
 * Holds the one-block output buffer that filters share, the text commands common to every filter,
 * and the passthrough filter. Process writes a whole block through CheckProcess and Produce; Read
 * then drains it in pieces. The next Process, and Flush at the end of the stream, are allowed only
 * after the block has been read out completely. The base filter answers get and set for enabled,
 * answers get for its descriptive texts, and stores enabled in the settings, on by default.
 */
#include "filters/filter.h"

#include <algorithm>
#include <cstring>

#include "core/command_tokenizer.h"
#include "core/engine_error.h"
#include "settings/perm.h"

void TFilterBuffer::Allocate(int bytes) {
    Release();
    // Rounded up to whole 16-bit samples: 5 bytes allocate 3 samples while capacity stays 5;
    // negative sizes count as 0.
    const int samples = (std::max(bytes, 0) + 1) / 2;
    buffer = std::make_unique<int16_t[]>(static_cast<size_t>(samples));
    capacity = std::max(bytes, 0);
}

void TFilterBuffer::Release() {
    buffer.reset();
    capacity = readPosition = fill = 0;
}

void TFilterBuffer::CheckProcess(int byteCount) const {
    // Throws if the previous block still holds unread bytes, or if the new block exceeds the
    // allocated capacity.
    if (readPosition < fill)
        throw EEngineError("Logic error in Process()");
    if (byteCount > capacity)
        throw EEngineError("Out of range error in Process()");
}

void TFilterBuffer::Flush() {
    if (readPosition < fill)
        throw EEngineError("Logic error in Process()");
    Reset();
}

int16_t* TFilterBuffer::Produce(int byteCount) {
    // Produce does not compare with capacity, which is why Process calls CheckProcess first.
    fill = std::max(byteCount, 0);
    readPosition = 0;
    return buffer.get();
}

int TFilterBuffer::Read(void* destination, int maxBytes) {
    // Example: with fill 4096, reads of 1000 return 1000 four times, then 96, then 0. A negative
    // maxBytes returns 0.
    const int n = std::max(0, std::min(maxBytes, fill - readPosition));
    if (n > 0)
        std::memcpy(destination, reinterpret_cast<const char*>(buffer.get()) + readPosition,
                    static_cast<size_t>(n));
    readPosition += n;
    return n;
}

int TFilter::Command(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    // Only the first word picks get or set; the rest of the line goes to that handler.
    if (word == "get")
        return CommandGet(tokens.RestOfLine(), result);
    if (word == "set")
        return CommandSet(tokens.RestOfLine(), result);
    return csSyntax;
}

int TFilter::CommandGet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "enabled") {
        result = IsEnabled() ? "1" : "0";
    } else if (word == "description") {
        result = GetDescription();
    } else if (word == "id") {
        result = GetId();
    } else if (word == "copyright") {
        result = GetCopyright();
    } else {
        return csSyntax;
    }
    return csOk;
}

int TFilter::CommandSet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    if (NextLowerWord(tokens) != "enabled")
        return csSyntax;
    int32_t value = 0;
    if (!tokens.NextInteger(value))
        return csSyntax;
    // Any nonzero integer enables the filter.
    SetEnabled(value != 0);
    return csOk;
}

bool TFilter::SaveSettings(TPerm& perm) {
    perm.WriteBool("Enabled", IsEnabled());
    return true;
}

bool TFilter::LoadSettings(TPerm& perm) {
    // A filter with no stored setting starts enabled.
    SetEnabled(perm.ReadBool("Enabled", true));
    return true;
}

bool TPassthroughFilter::Open(int maxBlockBytes) {
    output.Allocate(maxBlockBytes);
    return true;
}

void TPassthroughFilter::Close() {
    output.Release();
}

void TPassthroughFilter::Flush() {
    output.Flush();
}

void TPassthroughFilter::Process(const int16_t* samples, int byteCount) {
    output.CheckProcess(byteCount);
    int16_t* out = output.Produce(byteCount);
    // The copy is bytewise, so an odd byte count is copied in full.
    if (byteCount > 0)
        std::memcpy(out, samples, static_cast<size_t>(byteCount));
}

int TPassthroughFilter::Read(void* destination, int maxBytes) {
    return output.Read(destination, maxBytes);
}

int TPassthroughFilter::Available() {
    return output.Available();
}
