// The automatic gain control: a fixed, decrease-only or smart (falling and slowly rising) factor.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "filters/filter.h"

enum TNormalizeMode : uint8_t { nmOff = 0, nmStatic = 1, nmDecrease = 2, nmSmart = 3 };

const char* NormalizeModeWord(TNormalizeMode mode);
// False for a word that is none of the four (any case).
bool ParseNormalizeMode(const std::string& word, TNormalizeMode& mode);

// The gain state that one block carries to the next.
struct TNormalizeState {
    int64_t F = 0;        // factor in fixed point, 2^40 = 1.0
    int32_t counter = 0;  // dead-phase samples still to pass
};

// The per-mode sample loops over n samples, exposed for tests and
// benchmarks. dead and step come from NormalizeDeadSamples and NormalizeRiseStep.
void NormalizeSmart(const int16_t* in, int16_t* out, int n, int32_t dead, int64_t step,
                    TNormalizeState& state);
void NormalizeDecrease(const int16_t* in, int16_t* out, int n, TNormalizeState& state);
void NormalizeStatic(const int16_t* in, int16_t* out, int n, int64_t F);

// trunc(factor x 2^40), kept where the 64-bit product with any sample cannot overflow.
int64_t NormalizeFixedFactor(double factor);
// trunc(Rate x deadInterval x Channels), 0 for formats or intervals without a meaning.
int32_t NormalizeDeadSamples(const TSampleFormat& format, double deadInterval);
// trunc(1000 x 2^40 / slope / Rate / Channels), 0 (no rise) for formats or slopes without one.
int64_t NormalizeRiseStep(const TSampleFormat& format, double slope);

class TNormalizeFilter : public TFilter {
  public:
    TNormalizeFilter();
    ~TNormalizeFilter() override;

    int CommandGet(const std::string& text, std::string& result) override;
    int CommandSet(const std::string& text, std::string& result) override;
    bool Open(int maxBlockBytes) override;
    void Close() override;
    void Flush() override;
    void Process(const int16_t* samples, int byteCount) override;
    int Read(void* destination, int maxBytes) override;
    int Available() override;
    void Configure() override {}
    void setInputFormat(const TSampleFormat& value) override;
    TSampleFormat getInputFormat() override;
    const TSampleFormat* getOutputFormat() override { return &format; }
    std::string GetDescription() override { return "Normalization"; }
    std::string GetId() override { return "NORM"; }
    std::string GetCopyright() override { return "Version 1.0"; }
    bool SaveSettings(TPerm& perm) override;
    bool LoadSettings(TPerm& perm) override;

    virtual double GetFactor();
    virtual int32_t GetBias();
    virtual TNormalizeMode GetMode();
    virtual double GetDeadInterval();
    virtual double GetSlope();
    virtual void SetFactor(double value);
    virtual void SetBias(int32_t value);
    virtual void SetMode(TNormalizeMode value);
    virtual void SetDeadInterval(double value);
    virtual void SetSlope(double value);

  private:
    template <typename T>
    void Change(T& field, T value);

    // Guards the parameters, elapsed and changed: taken for the snapshot, the write-back and
    // every setter, never while samples are processed.
    std::mutex lock;
    TSampleFormat format;
    // The format the open stream runs in; a later format change applies from the next Open.
    TSampleFormat openFormat;
    TFilterBuffer output;
    double factor = 1.0;
    double deadInterval = 10.0;
    double slope = 5000.0;
    int32_t bias = 0;
    int32_t elapsed = 0;
    bool changed = false;
    TNormalizeMode mode = nmSmart;
};
