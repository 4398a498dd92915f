#include "filters/normalize_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/command_tokenizer.h"
#include "core/text_util.h"
#include "filters/vector_kernels.h"
#include "settings/perm.h"

namespace {

constexpr double kOne = 1099511627776.0;  // 2^40
constexpr int32_t kReduceAbove = 32111;
constexpr int32_t kHoldAbove = 26213;
// |sample| <= 2^15, so a factor below 2^48 keeps the product inside 64 bits (factor < 256).
constexpr int64_t kMaxF = (int64_t{1} << 48) - 1;

inline int32_t Scale(int32_t x, int64_t F) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * F) >> 40);
}

inline int32_t Magnitude(int32_t v) {
    return v < 0 ? -v : v;
}

// The reduction for sample x: factor = min(32111 / |x|, 64).
inline int64_t ReducedF(int32_t x) {
    const double reduced = std::min(static_cast<double>(kReduceAbove) / Magnitude(x), 64.0);
    return static_cast<int64_t>(reduced * kOne);
}

// Samples per pass of the vectorised loops: a loud sample sends only its own pass to the exact
// sample-by-sample loop.
constexpr int kRun = 1024;

// F split into three signed 16-bit digits, F = d2 x 2^32 + d1 x 2^16 + d0, so that
// (x x F) >> 40 needs only 16 x 16 -> 32-bit products, which vectorise on every x86-64.
struct TDigits {
    int16_t d0, d1, d2;
};

// False when F is too large for the top digit (factor 128 and up).
bool SplitDigits(int64_t F, TDigits& d) {
    const int64_t d0 = static_cast<int16_t>(F & 0xFFFF);
    const int64_t rest = (F - d0) >> 16;
    const int64_t d1 = static_cast<int16_t>(rest & 0xFFFF);
    const int64_t d2 = (rest - d1) >> 16;
    if (d2 < INT16_MIN || d2 > INT16_MAX)
        return false;
    d = {static_cast<int16_t>(d0), static_cast<int16_t>(d1), static_cast<int16_t>(d2)};
    return true;
}

// floor(x F / 2^16) = d2 2^16 + d1 + floor(x d0 / 2^16), and so on: each step fits in 32 bits.
inline int32_t ScaleByDigits(int16_t x, TDigits d) {
    // Written as 16 x 16-bit products so SSE2 uses pmullw/pmulhw instead of 32-bit multiplies.
    const int32_t p0 = static_cast<int32_t>(x) * static_cast<int32_t>(d.d0);
    const int32_t p1 = static_cast<int32_t>(x) * static_cast<int32_t>(d.d1);
    const int32_t p2 = static_cast<int32_t>(x) * static_cast<int32_t>(d.d2);
    const int32_t a = p1 + (p0 >> 16);
    const int32_t b = p2 + (a >> 16);
    return b >> 8;
}

// F constant: y for every sample; whether any |y| exceeded 32111 (a reduction is due), and
// whether any exceeded the hold level. The output is saturated rather than cut to 16 bits: the
// two differ only when a reduction is due, and then the caller redoes the run sample by sample.
// Saturating lets the extremes be tracked in 16 bits, eight samples per instruction.
template <typename ScaleFn>
bool ScaleRunWith(const int16_t* __restrict in, int16_t* __restrict out, int n, ScaleFn scale, bool& hold) {
    int16_t high = 0;
    int16_t low = 0;
    for (int i = 0; i < n; ++i) {
        const int16_t y = static_cast<int16_t>(std::clamp(scale(in[i]), -32768, 32767));
        out[i] = y;
        high = y > high ? y : high;
        low = y < low ? y : low;
    }
    hold = high > kHoldAbove || low < -kHoldAbove;
    return high > kReduceAbove || low < -kReduceAbove;
}

QW_VECTOR_KERNEL bool ScaleRun(const int16_t* in, int16_t* out, int n, int64_t F, bool& hold) {
    TDigits d{};
    if (SplitDigits(F, d))
        return ScaleRunWith(
            in, out, n, [d](int16_t x) { return ScaleByDigits(x, d); }, hold);
    return ScaleRunWith(
        in, out, n, [F](int16_t x) { return Scale(x, F); }, hold);
}

// Without a reduction every output sample is y itself, so the last hold is found in the output.
int LastHold(const int16_t* out, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (Magnitude(out[i]) > kHoldAbove)
            return i;
    }
    return -1;
}

// Rise phase: F grows by step after every sample; whether any |y| exceeded the reduction level.
QW_VECTOR_KERNEL bool RiseRun(const int16_t* in, int16_t* out, int n, int64_t F, int64_t step) {
    int32_t loud = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t y = Scale(in[i], F + step * i);
        out[i] = static_cast<int16_t>(y);
        loud |= Magnitude(y) > kReduceAbove;
    }
    return loud != 0;
}

}  // namespace

const char* NormalizeModeWord(TNormalizeMode mode) {
    switch (mode) {
        case nmOff:
            return "off";
        case nmStatic:
            return "static";
        case nmDecrease:
            return "decrease";
        case nmSmart:
            return "smart";
    }
    return "smart";
}

bool ParseNormalizeMode(const std::string& word, TNormalizeMode& mode) {
    const std::string w = LowerText(word);
    for (TNormalizeMode m : {nmOff, nmStatic, nmDecrease, nmSmart}) {
        if (w == NormalizeModeWord(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

int64_t NormalizeFixedFactor(double factor) {
    // A negative or undefined factor means silence; anything from 256 up acts as just below 256.
    if (!(factor > 0.0))
        return 0;
    if (factor * kOne >= static_cast<double>(kMaxF))
        return kMaxF;
    return static_cast<int64_t>(factor * kOne);
}

int32_t NormalizeDeadSamples(const TSampleFormat& format, double deadInterval) {
    if (format.Rate <= 0 || format.Channels <= 0 || !(deadInterval > 0.0))
        return 0;
    const double dead = static_cast<double>(format.Rate) * deadInterval * format.Channels;
    if (dead >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(dead);
}

int64_t NormalizeRiseStep(const TSampleFormat& format, double slope) {
    if (format.Rate <= 0 || format.Channels <= 0 || !(slope > 0.0))
        return 0;
    const double step = 1000.0 * kOne / slope / format.Rate / format.Channels;
    if (!(step < static_cast<double>(kMaxF)))
        return kMaxF;
    return static_cast<int64_t>(step);
}

QW_VECTOR_KERNEL void NormalizeStatic(const int16_t* in, int16_t* out, int n, int64_t F) {
    for (int i = 0; i < n; ++i) {
        const int32_t y = Scale(in[i], F);
        out[i] = static_cast<int16_t>(std::clamp(y, -32768, 32767));
    }
}

void NormalizeDecrease(const int16_t* in, int16_t* out, int n, TNormalizeState& state) {
    int64_t F = state.F;
    for (int start = 0; start < n; start += kRun) {
        const int len = std::min(kRun, n - start);
        bool hold = false;
        if (!ScaleRun(in + start, out + start, len, F, hold))
            continue;
        for (int i = start; i < start + len; ++i) {
            const int32_t x = in[i];
            int32_t y = Scale(x, F);
            if (Magnitude(y) > kReduceAbove) {
                F = ReducedF(x);
                y = Scale(x, F);
            }
            out[i] = static_cast<int16_t>(y);
        }
    }
    state.F = F;
}

void NormalizeSmart(const int16_t* in, int16_t* out, int n, int32_t dead, int64_t step,
                    TNormalizeState& state) {
    int64_t F = state.F;
    int32_t counter = state.counter;
    int i = 0;
    while (i < n) {
        if (counter != 0) {
            // Dead phase: a sample above the hold level restarts it, one above 32111 also reduces.
            const int len = std::min({kRun, n - i, counter});
            bool hold = false;
            // With dead >= len a hold inside the run restarts the interval for longer than the
            // run lasts, so the phase cannot end inside it: only a reduction needs the exact loop.
            if (!ScaleRun(in + i, out + i, len, F, hold) && (!hold || dead >= len)) {
                counter = hold ? dead - len + LastHold(out + i, len) : counter - len;
                i += len;
                continue;
            }
            const int end = i + len;
            for (; i < end && counter != 0; ++i) {
                const int32_t x = in[i];
                int32_t y = Scale(x, F);
                if (Magnitude(y) > kHoldAbove) {
                    counter = dead;
                    if (Magnitude(y) > kReduceAbove) {
                        F = ReducedF(x);
                        y = Scale(x, F);
                    }
                }
                out[i] = static_cast<int16_t>(y);
                --counter;
            }
        } else {
            // Rise phase: F grows by step per sample until a sample needs a reduction.
            // Never let F pass kMaxF inside a run.
            const int64_t room = (kMaxF - F) / std::max<int64_t>(step, 1) + 1;
            const int len = static_cast<int>(std::min<int64_t>({kRun, n - i, room}));
            if (!RiseRun(in + i, out + i, len, F, step)) {
                F = std::min(F + step * len, kMaxF);
                i += len;
                continue;
            }
            const int end = i + len;
            for (; i < end && counter == 0; ++i) {
                const int32_t x = in[i];
                int32_t y = Scale(x, F);
                if (Magnitude(y) > kReduceAbove) {
                    F = ReducedF(x);
                    y = Scale(x, F);
                    counter = dead;
                }
                out[i] = static_cast<int16_t>(y);
                F = std::min(F + step, kMaxF);
            }
        }
    }
    state.F = F;
    state.counter = counter;
}

TNormalizeFilter::TNormalizeFilter() {
    SetDeadInterval(10.0);
    SetSlope(5000.0);
    changed = false;
}

TNormalizeFilter::~TNormalizeFilter() = default;

int TNormalizeFilter::CommandGet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    if (word == "factor") {
        result = FormatFixed6(GetFactor());
    } else if (word == "bias") {
        result = std::to_string(GetBias());
    } else if (word == "mode") {
        result = NormalizeModeWord(GetMode());
    } else if (word == "deadinterval") {
        result = FormatFixed6(GetDeadInterval());
    } else if (word == "slope") {
        result = FormatFixed6(GetSlope());
    } else {
        return TFilter::CommandGet(text, result);
    }
    return csOk;
}

int TNormalizeFilter::CommandSet(const std::string& text, std::string& result) {
    result.clear();
    TCommandTokenizer tokens(text);
    const std::string word = NextLowerWord(tokens);
    double number = 0.0;
    if (word == "factor" || word == "deadinterval" || word == "slope") {
        if (!tokens.NextFloat(number))
            return csSyntax;
        if (word == "factor") {
            SetFactor(number);
        } else if (word == "deadinterval") {
            SetDeadInterval(number);
        } else {
            SetSlope(number);
        }
        return csOk;
    }
    if (word == "bias") {
        int32_t value = 0;
        if (!tokens.NextInteger(value))
            return csSyntax;
        SetBias(value);
        return csOk;
    }
    if (word == "mode") {
        TNormalizeMode value = nmSmart;
        if (!ParseNormalizeMode(tokens.NextWord(), value))
            return csSyntax;
        SetMode(value);
        return csOk;
    }
    return TFilter::CommandSet(text, result);
}

bool TNormalizeFilter::Open(int maxBlockBytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (format.BitsPerSample != 16)
        return false;
    output.Allocate(maxBlockBytes);
    openFormat = format;
    elapsed = 0;
    changed = false;
    return true;
}

void TNormalizeFilter::Close() {
    output.Release();
}

void TNormalizeFilter::Flush() {
    output.Flush();
}

int TNormalizeFilter::Read(void* destination, int maxBytes) {
    return output.Read(destination, maxBytes);
}

int TNormalizeFilter::Available() {
    return output.Available();
}

void TNormalizeFilter::setInputFormat(const TSampleFormat& value) {
    std::lock_guard<std::mutex> guard(lock);
    format = value;
}

TSampleFormat TNormalizeFilter::getInputFormat() {
    std::lock_guard<std::mutex> guard(lock);
    return format;
}

void TNormalizeFilter::Process(const int16_t* samples, int byteCount) {
    output.CheckProcess(byteCount);
    TNormalizeMode m;
    double f;
    double dInterval;
    double s;
    int32_t e;
    TSampleFormat fmt;
    {
        std::lock_guard<std::mutex> guard(lock);
        m = mode;
        f = factor;
        dInterval = deadInterval;
        s = slope;
        e = elapsed;
        fmt = openFormat;
        changed = false;
    }
    const int32_t dead = NormalizeDeadSamples(fmt, dInterval);
    const int64_t step = NormalizeRiseStep(fmt, s);
    // The audio is always 16-bit; the count must not follow a format changed while open.
    const int n = byteCount / 2;
    if (n < 1)
        return;
    TNormalizeState state{NormalizeFixedFactor(f), std::max(dead - e, 0)};
    int16_t* out = output.Produce(byteCount);
    switch (m) {
        case nmSmart:
            NormalizeSmart(samples, out, n, dead, step, state);
            break;
        case nmDecrease:
            NormalizeDecrease(samples, out, n, state);
            break;
        case nmStatic:
            NormalizeStatic(samples, out, n, state.F);
            break;
        default:
            std::memcpy(out, samples, static_cast<size_t>(byteCount));
            break;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (changed)
        return;
    if (m == nmSmart) {
        factor = static_cast<double>(state.F) / kOne;
        elapsed = dead - state.counter;
    } else if (m == nmDecrease) {
        factor = static_cast<double>(state.F) / kOne;
    }
}

bool TNormalizeFilter::SaveSettings(TPerm& perm) {
    TFilter::SaveSettings(perm);
    perm.WriteFloat("Factor", GetFactor());
    perm.WriteInteger("Bias", GetBias());
    perm.WriteString("Mode", NormalizeModeWord(GetMode()));
    perm.WriteFloat("DeadInterval", GetDeadInterval());
    perm.WriteFloat("Slope", GetSlope());
    return true;
}

bool TNormalizeFilter::LoadSettings(TPerm& perm) {
    TFilter::LoadSettings(perm);
    const double f = perm.ReadFloat("Factor", 0.0);
    const int32_t b = perm.ReadInteger("Bias", 0);
    TNormalizeMode m = nmSmart;
    if (!ParseNormalizeMode(perm.ReadString("Mode", ""), m))
        m = nmSmart;
    const double d = perm.ReadFloat("DeadInterval", 10.0);
    const double s = perm.ReadFloat("Slope", 5000.0);
    std::lock_guard<std::mutex> guard(lock);
    factor = f;
    bias = b;
    mode = m;
    deadInterval = d;
    slope = s;
    changed = true;
    elapsed = 0;
    return true;
}

double TNormalizeFilter::GetFactor() {
    std::lock_guard<std::mutex> guard(lock);
    return factor;
}

int32_t TNormalizeFilter::GetBias() {
    std::lock_guard<std::mutex> guard(lock);
    return bias;
}

TNormalizeMode TNormalizeFilter::GetMode() {
    std::lock_guard<std::mutex> guard(lock);
    return mode;
}

double TNormalizeFilter::GetDeadInterval() {
    std::lock_guard<std::mutex> guard(lock);
    return deadInterval;
}

double TNormalizeFilter::GetSlope() {
    std::lock_guard<std::mutex> guard(lock);
    return slope;
}

template <typename T>
void TNormalizeFilter::Change(T& field, T value) {
    // Any parameter change wins over the block in progress and restarts the dead interval.
    std::lock_guard<std::mutex> guard(lock);
    field = value;
    changed = true;
    elapsed = 0;
}

void TNormalizeFilter::SetFactor(double value) {
    Change(factor, value);
}

void TNormalizeFilter::SetBias(int32_t value) {
    Change(bias, value);
}

void TNormalizeFilter::SetMode(TNormalizeMode value) {
    Change(mode, value);
}

void TNormalizeFilter::SetDeadInterval(double value) {
    Change(deadInterval, value);
}

void TNormalizeFilter::SetSlope(double value) {
    Change(slope, value);
}
